// The receiver of a granted rewarded video. The scheduler binds VideoReward
// as the reward action of every rewarded request; the adapter runs it when a
// network reports the reward. The reward is a native toast naming the kind,
// read from the scheduler when the reward arrives; nothing is credited.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

class Resultmanager : public Component {
public:
    /// The registered receiver (set before its first frame), or nullptr.
    static Resultmanager* mee() { return instance_.get(); }

    /// The toast of the scheduler's current reward kind: "Coins_reward" or "Health_reward".
    void VideoReward();
    /// The "Coins_reward" toast.
    void coinsVideoReward();
    /// The "Health_reward" toast.
    void healthVideoReward();

    /// Registers this receiver.
    void OnStart() override;

private:
    static void Toast(const char* text);
    static inline Ref<Resultmanager> instance_;
};

}  // namespace pv
