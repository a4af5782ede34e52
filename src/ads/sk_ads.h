// The ad scheduler's class. It holds the downloaded settings as class-wide
// members (the remote settings record, filled at every start by JsonReader),
// the start-up logo, and the ad set-up that follows the download: before its
// first frame it starts the game document's download, and 6 s after the
// settings are in it builds the two network priority lists.
//
// There is one scheduler for the whole run: its object survives scene
// switches (it marks itself so when created), so later scenes reach it
// through mee() and its delayed calls still run after the start-up scene is
// gone.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/image/image.h"
#include "remote_config/value_forms.h"

namespace pv {

class SKAds : public Component {
public:
    // ---- remote settings record: every start begins from these defaults ----
    // Texts hold no value until a downloaded row sets them; switches are on only for "yes".

    static inline SettingText NeedMenuAd;    ///< switch: fetch the common document and show the promotion panel
    static inline SettingText MenuAdUrl;     ///< package id of the promoted app, or "null" (the common document names it)
    static inline SettingText MenuAd2Url;    ///< package id of the second promoted app
    static inline SettingText MenuAdImage;   ///< address of the promotion picture
    static inline std::shared_ptr<const Picture> MenuAd_Image;  ///< the promotion picture once loaded; null for none
    static inline SettingText addtitle;      ///< the promotion panel's title
    static inline SettingText forceOpen;     ///< switch: closing the panel opens a store page
    static inline SettingText NeedBannerAd;  ///< switch: banners at all
    static inline SettingText admobBanner = std::string("yes_tm");  ///< banner switch with position, network A
    static inline SettingText ironBanner;    ///< banner switch with position, network I
    static inline SettingText unityBanner;   ///< banner switch with position, network U
    static inline SettingText isinSale;      ///< switch: interstitials (and the first-run key)
    static inline SettingText showads;       ///< switch: interstitials
    static inline SettingText ProirtyOrder;         ///< interstitial networks in order, e.g. "A_I_U"
    static inline SettingText Reward_ProirtyOrder;  ///< rewarded-video networks in order
    static inline int32_t Reward_InPrority = 0;     ///< position in Reward_AdType of the next rewarded video
    float Addtoadddelay = 0;                 ///< seconds of cooldown before the next interstitial (this instance's)
    static inline float MAddDelay = 0;       ///< seconds between interstitials
    static inline float AddDelay = 0;        ///< seconds before the game-over interstitial request
    static inline float AddDelay_lf = 0;     ///< seconds before the test panel's "LF" request
    static inline float AddDelay_ls = 0;     ///< seconds; read by nothing
    static inline SettingText NeedRate;      ///< switch: the rate prompt
    static inline int32_t RateAtNum = 0;     ///< interstitial request count at which the rate prompt comes
    static inline SettingText Needplaybtn;   ///< switch; read by nothing
    static inline SettingText infomsg;       ///< free text; read by nothing
    static inline SettingText policylink;    ///< free text; read by nothing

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

    // ---- platform call-ins ----
    void OnCreated() override;
    /// Before the first frame: starts the game document's download on JsonReader's instance.
    void OnStart() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

    // The rest of the scheduler (showing ads, their pacing and rotations,
    // banners, the rate prompt) builds on these members.

private:
    /// Stores the first-run keys and builds AdType and Reward_AdType.
    void CallAfterLoad();

    static inline Ref<SKAds> instance_;
};

}  // namespace pv
