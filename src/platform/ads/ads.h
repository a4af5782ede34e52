// What the three simulated ad networks share: their behaviour settings, the
// clock their loads and initialisations run on, the queue through which they
// notify the game, the seeded draws that decide whether a load fills, the
// screen that shows their ads, and the record the inspector reads.
//
// Each network is its own SDK (a/, i/, u/, reached through Networks in
// networks.h). None of them ever notifies from inside the call that caused
// the notification: every notification is queued and handed to the main
// loop's queue (Host::post), which the app drains at one fixed point of the
// frame (the due-work step). A load that fails is reported after its load
// time, so a caller that retries inside its failure handler makes one
// attempt per load time (at most one per frame), never a recursion.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/math/math.h"
#include "platform/random/random.h"

namespace pv::ads {

/// How one simulated network behaves; the device profile sets it per network.
struct NetworkProfile {
    double initSeconds = 0.5;   ///< from Initialize to its completion
    double loadSeconds = 1.0;   ///< from a load to its loaded or failed notification
    double fillRate = 1.0;      ///< chance (0 to 1) that a load fills
    std::string noFillMessage;  ///< message of a load that does not fill
    double adSeconds = 5.0;     ///< length of a rewarded video (its countdown)
    double closeSeconds = 1.5;  ///< how long a full-screen ad shows before its close button appears
    bool rewardedAuto = true;   ///< network I only: it loads rewarded videos by itself
};

/// The three networks' profiles, each with its network's defaults.
struct Profiles {
    NetworkProfile a = Defaults('A'), i = Defaults('I'), u = Defaults('U');
    /// The defaults of network `code` ('A', 'I' or 'U'): every load fills.
    static NetworkProfile Defaults(char code);
    NetworkProfile& of(char code) { return code == 'A' ? a : code == 'I' ? i : u; }
};

/// Kinds of ad, as the trace names them.
enum class Kind { Banner, Interstitial, Rewarded };
/// "banner", "interstitial" or "rewarded".
const char* KindName(Kind k);

/// Places on the screen a banner can sit.
enum class Slot { TopLeft, TopCenter, TopRight, BottomLeft, BottomCenter, BottomRight, Center };
/// The position code of a slot: "tl", "tm", "tr", "bl", "bm", "br", "c".
const char* SlotCode(Slot s);

/// How a full-screen ad ended.
enum class End {
    Closed,    ///< an interstitial closed with its close button
    Finished,  ///< a rewarded video ran to the end of its countdown
    Skipped,   ///< a rewarded video closed early
};

/// A banner to put on the screen.
struct BannerSpec {
    std::string key;  ///< one per banner ("A/3"); a later spec with the key replaces it
    char network = 'A';
    Slot slot = Slot::TopCenter;
    Vec2 sizeDp{320, 50};           ///< density-independent pixels (3 screen reference pixels each)
    std::string label;              ///< text on the strip
    std::function<void()> onClick;  ///< the player tapped it
};

/// A full-screen ad to show.
struct FullScreenSpec {
    char network = 'A';
    Kind kind = Kind::Interstitial;  ///< Interstitial or Rewarded
    double seconds = 5.0;            ///< rewarded: the countdown
    double closeSeconds = 1.5;       ///< until the close button appears
    std::string label;               ///< headline of the creative
    std::function<void()> onClick;   ///< the player tapped the ad's call to action
    std::function<void(End)> onEnd;  ///< it went away (called once)
};

/// The screen that shows ads: the phone's own layer above the game.
class Presenter {
public:
    virtual ~Presenter() = default;
    /// Shows a banner, or replaces the one with the same key.
    virtual void ShowBanner(const BannerSpec& spec) = 0;
    /// Takes the banner with `key` away (nothing when it is not shown).
    virtual void HideBanner(const std::string& key) = 0;
    /// Covers the screen with a full-screen ad. False, and nothing shown, while
    /// another full-screen ad covers it.
    virtual bool ShowFullScreen(FullScreenSpec spec) = 0;
    /// True while a full-screen ad covers the screen.
    virtual bool covered() const = 0;
};

/// Handlers of one notification, run in the order they were connected.
template <class... Args>
class Signal {
public:
    using Handler = std::function<void(Args...)>;
    /// Adds a handler.
    void Connect(Handler h) { handlers_.push_back(std::move(h)); }
    /// Removes every handler.
    void Clear() { handlers_.clear(); }
    /// Number of handlers.
    size_t size() const { return handlers_.size(); }
    /// Runs every handler with `args` (handlers added meanwhile wait for the next time).
    void Emit(Args... args) const {
        auto copy = handlers_;
        for (auto& h : copy)
            if (h) h(args...);
    }

private:
    std::vector<Handler> handlers_;
};

/// What the inspector shows of one network.
struct Status {
    bool initialised = false;
    std::string loaded;            ///< what is loaded now ("interstitial, rewarded"), "" for nothing
    std::string lastNotification;  ///< the last notification sent to the game, heard or not yet
    int waiting = 0;               ///< of those sent, how many the game has not heard yet (it is paused)
    std::string lastError;         ///< the last failure message
    int shows = 0;                 ///< full-screen ads and banners shown
};

/// The services the networks share. Main-loop only, except where noted.
class Host {
public:
    Host(uint64_t seed, Profiles profiles);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // ---- wiring, set by the app ----
    /// Hands work to the main loop's queue (drained once a frame, in order).
    /// Without it, notifications wait in Host's own queue for DeliverQueued().
    std::function<void(std::function<void()>)> post;
    /// Records a trace event ("ad A banner shown tm").
    std::function<void(const std::string&)> event;
    /// Where ads are shown; without one, full-screen shows fail and banners stay unseen.
    Presenter* presenter = nullptr;

    // ---- clock ----
    /// Runs the timers due by `now` (seconds on the platform's clock, which
    /// goes on while the game is paused), in the order they fall due.
    void Advance(double now);
    /// The platform time of the last Advance.
    double now() const { return now_; }
    /// Calls `fn` `seconds` from now, in a later Advance (never from inside this call).
    uint64_t After(double seconds, std::function<void()> fn);
    /// Cancels a timer (nothing when it has run).
    void Cancel(uint64_t timer);
    /// Timers not yet run.
    size_t pendingTimers() const { return timers_.size(); }

    // ---- notifications ----
    /// Queues notification `name` of network `code` for the main loop; `deliver`
    /// runs there, after every notification queued before it. An empty name
    /// queues plain work (not recorded as a notification).
    void Notify(char code, std::string name, std::function<void()> deliver);
    /// Runs the notifications waiting in Host's own queue (when `post` is not set).
    void DeliverQueued();
    /// Notifications queued and not yet delivered.
    size_t pendingNotifications() const { return *inFlight_; }

    // ---- draws, record, trace ----
    /// One draw of network `code`: true when a load fills (its fill rate).
    bool Fills(char code);
    /// The profile of network `code`.
    const NetworkProfile& profile(char code) const;
    /// The inspector's record of network `code` (its `loaded` is filled in by Networks).
    Status& status(char code);
    /// Records the trace event "ad CODE KIND EVENT[ DETAIL]".
    void Trace(char code, Kind kind, const std::string& what, const std::string& detail = "");
    /// Records a failure for the inspector.
    void NoteError(char code, const std::string& message) { status(code).lastError = message; }

    // ---- inspector lines of the game ----
    /// Whether the inspector is on screen. The game need keep its lines only
    /// then: making them costs more than the rest of a frame's logic.
    bool inspecting = false;
    /// Sets a line of the inspector under `key` (the game's own state); an empty text removes it.
    void SetInspectorLine(const std::string& key, const std::string& text);
    /// The game's lines, by key.
    const std::map<std::string, std::string>& inspectorLines() const { return lines_; }

private:
    struct Timer {
        double due;
        uint64_t seq;
        std::function<void()> fn;
    };
    Profiles profiles_;
    SeededRandom rng_[3];
    Status status_[3];
    double now_ = 0;
    uint64_t seq_ = 0;
    std::vector<Timer> timers_;
    std::vector<std::function<void()>> own_;
    std::shared_ptr<size_t> inFlight_ = std::make_shared<size_t>(0);
    std::map<std::string, std::string> lines_;
};

}  // namespace pv::ads
