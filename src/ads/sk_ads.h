// The ad scheduler's class. It holds the downloaded settings as class-wide
// members (the remote settings record, filled at every start by JsonReader),
// the start-up logo, and the ad set-up that follows the download: before its
// first frame it starts the game document's download, and 6 s after the
// settings are in it builds the two network priority lists.
//
// From then on it decides when ads come and from which network: banners at
// every screen start, interstitials at game over paced by a per-request delay
// and a cooldown counted down every frame, both rotated over the priority
// lists, rewarded videos bound to Resultmanager's reward, and the rate prompt
// at the configured request count. It reaches the networks through
// ADManager::Instance() at every call.
//
// There is one scheduler for the whole run: its object survives scene
// switches (it marks itself so when created), so later scenes reach it
// through mee() and its delayed calls still run after the start-up scene is
// gone. When created it also hooks itself into the screen controller
// (GUIEvent's start and game-over attachment points).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/image/image.h"
#include "remote_config/value_forms.h"

namespace pv {

/// The kind of reward a rewarded video is asked for.
enum class RewardType_enum : int32_t { Coins_reward = 0, Health_reward = 1 };

class SKAds : public Component {
public:
    // ---- remote settings record: every start begins from these defaults ----
    // Texts hold no value until a downloaded row sets them; switches are on only for "yes".

    static inline SettingText NeedMenuAd;  ///< switch: fetch the common document and show the promotion panel
    static inline SettingText MenuAdUrl;   ///< package id of the promoted app, or "null" (the common document names it)
    static inline SettingText MenuAd2Url;  ///< package id of the second promoted app
    static inline SettingText MenuAdImage;                      ///< address of the promotion picture
    static inline std::shared_ptr<const Picture> MenuAd_Image;  ///< the promotion picture once loaded; null for none
    static inline SettingText addtitle;                         ///< the promotion panel's title
    static inline SettingText forceOpen;                        ///< switch: closing the panel opens a store page
    static inline SettingText NeedBannerAd;                     ///< switch: banners at all
    static inline SettingText admobBanner = std::string("yes_tm");  ///< banner switch with position, network A
    static inline SettingText ironBanner;                           ///< banner switch with position, network I
    static inline SettingText unityBanner;                          ///< banner switch with position, network U
    static inline SettingText isinSale;                             ///< switch: interstitials (and the first-run key)
    static inline SettingText showads;                              ///< switch: interstitials
    static inline SettingText ProirtyOrder;                         ///< interstitial networks in order, e.g. "A_I_U"
    static inline SettingText Reward_ProirtyOrder;                  ///< rewarded-video networks in order
    static inline int32_t Reward_InPrority = 0;  ///< position in Reward_AdType of the next rewarded video
    float Addtoadddelay = 0;                     ///< seconds of cooldown before the next interstitial (this instance's)
    static inline float MAddDelay = 0;           ///< seconds between interstitials
    static inline float AddDelay = 0;            ///< seconds before the game-over interstitial request
    static inline float AddDelay_lf = 0;         ///< seconds before the test panel's "LF" request
    static inline float AddDelay_ls = 0;         ///< seconds; read by nothing
    static inline SettingText NeedRate;          ///< switch: the rate prompt
    static inline int32_t RateAtNum = 0;         ///< interstitial request count at which the rate prompt comes
    static inline SettingText Needplaybtn;       ///< switch; read by nothing
    static inline SettingText infomsg;           ///< free text; read by nothing
    static inline SettingText policylink;        ///< free text; read by nothing

    /// Puts every class-wide setting back to its default (a new start of the app).
    static void ResetSettings();

    // ---- scheduler ----

    /// The single scheduler, or nullptr while none is alive.
    static SKAds* mee() { return instance_.get(); }
    /// The start-up logo (an object of the start-up scene); hidden when start-up moves on.
    Ref<SceneObject> logo;
    /// The interstitial priority list: ProirtyOrder split at "_", empty pieces kept; empty until set up.
    std::vector<std::string> AdType;
    /// The rewarded priority list: Reward_ProirtyOrder split likewise.
    std::vector<std::string> Reward_AdType;

    /// Hides the start-up logo, if it is still there.
    void HideLogo();
    /// Begins the ad set-up once the settings are applied: CallAfterLoad runs 6 s of game time later.
    void StartIntilizeAds();

    /// Kind of reward asked for by the last ShowReward_order; read when a reward arrives.
    RewardType_enum CurrentRewardType = RewardType_enum::Coins_reward;
    /// Page code given to the last Show_Ad ("LC", "LF"; "LS" at first). Only "LC" allows the rate prompt.
    std::string Ad_Mpage = "LS";
    /// Runs of CallMyAds since the scheduler was created; only grows.
    int32_t TempCount = 0;
    /// An interstitial may be attempted (the cooldown is over).
    bool CanShowAd = true;
    /// Position in AdType of the network for the next interstitial.
    int32_t InPrority = 0;

    /// Asks for an interstitial run: CallMyAds after `Ad_delay` seconds of game time
    /// when that is 0.1 s or more; a shorter delay (or NaN) is dropped. Every call
    /// schedules a run of its own: runs are neither merged nor cancelled.
    void Show_Ad(float Ad_delay, const std::string& Ad_page);
    /// One interstitial run: counts, logs Addtoadddelay, then the rate prompt, or
    /// through the gate (both switches and the cooldown) to the rotation.
    void CallMyAds();
    /// A rewarded video of kind `R_type` from the next network of Reward_AdType,
    /// with Resultmanager's VideoReward as its reward. No gate.
    void ShowReward_order(RewardType_enum R_type);
    /// The banners that the settings switch on, each at its position code.
    void showBannerAd();

    // ---- platform call-ins ----
    void OnCreated() override;
    /// Before the first frame: starts the game document's download on JsonReader's instance.
    void OnStart() override;
    /// The cooldown's countdown, before the frame's delayed calls.
    void OnFrame() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    /// Stores the first-run keys and builds AdType and Reward_AdType.
    void CallAfterLoad();
    /// The interstitial rotation: the network at InPrority, then the index moves on.
    void ProrityAds();
    /// True when the rate prompt is due in this run of CallMyAds; it is then shown.
    bool RatePrompt();
    /// The scheduler's state and the settings record as lines of the phone's ads inspector.
    void ShowInInspector();

    static inline Ref<SKAds> instance_;
};

}  // namespace pv
