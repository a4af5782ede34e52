// The ad test panel: five buttons that drive the scheduler by hand (banners,
// an interstitial request with each page code, a rewarded video of each
// kind). It holds no state and decides nothing; the settings it passes are
// read at the moment of the press.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

class AdTest : public Component {
public:
    /// The banners the settings switch on (showBannerAd).
    void Menu();
    /// An interstitial request after AddDelay with page code "LC".
    void LC();
    /// An interstitial request after AddDelay_lf with page code "LF".
    void LF();
    /// A rewarded video for coins.
    void rewardCoins();
    /// A rewarded video for health.
    void rewardHealth();
};

}  // namespace pv
