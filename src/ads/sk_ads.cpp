#include "ads/sk_ads.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "ads/ad_manager.h"
#include "ads/resultmanager.h"
#include "platform/ads/networks.h"
#include "platform/engine/system.h"
#include "platform/engine/trace_fields.h"
#include "platform/java/java.h"
#include "platform/log/log.h"
#include "platform/store/pref_store.h"
#include "remote_config/json_reader.h"
#include "remote_config/settings_record.h"
#include "screens/gui_event.h"

namespace pv {

namespace {

/// Seconds from StartIntilizeAds to CallAfterLoad.
constexpr double kAfterLoadSeconds = 6.0;
/// The shortest delay Show_Ad schedules a run for.
constexpr float kShortestAdDelay = 0.1f;

/// A delay setting in seconds of game time, at its decimal value: 0.1f waits
/// 0.1 s, so that a delay of whole frames ends on its frame.
double DelaySeconds(float seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(seconds));
    return std::strtod(text, nullptr);
}

/// `text` cut to at most `most` bytes, whole characters only, with "..." where it was cut.
std::string Clipped(const std::string& text, size_t most) {
    if (text.size() <= most) return text;
    size_t cut = most - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

/// Runs one network's show, logging a failing call into Android's Java classes.
template <class Show>
void GuardedShow(Show&& show) {
    try {
        show();
    } catch (const java::JavaError& e) { Log::Info(std::string("error came ") + e.what()); }
}

std::string TraceList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + trace::Quote(list[i]);
    return out + "]";
}

}  // namespace

void SKAds::ResetSettings() { ResetRemoteSettingsRecord(); }

// ---------------------------------------------------------------- start-up

void SKAds::OnCreated() {
    instance_ = this;
    // One scheduler for the whole run: later scenes reach it, and its delayed calls
    // (CallAfterLoad 6 s after the settings, CallMyAds) must outlive the start-up scene.
    engine().KeepAcrossScenes(&object());
    // The screen controller's attachment points: banners at every screen start,
    // an interstitial request in every game-over frame.
    GUIEvent::onStartEnd = [](GUIEvent&) {
        if (SKAds* ads = mee()) ads->showBannerAd();
    };
    GUIEvent::onGameoverFrameEnd = [](GUIEvent&) {
        if (SKAds* ads = mee()) ads->Show_Ad(AddDelay, "LC");
    };
}

void SKAds::OnStart() {
    // The settings download begins before the scheduler's first frame.
    if (JsonReader* reader = JsonReader::_instance()) reader->StartTask(reader->DownloadGameData());
}

void SKAds::HideLogo() {
    if (SceneObject* l = logo.get()) l->SetActive(false);
}

void SKAds::StartIntilizeAds() {
    CallLater(kAfterLoadSeconds, [this] { CallAfterLoad(); });
}

void SKAds::CallAfterLoad() {
    PrefStore& prefs = engine().prefs();
    // 1.
    Log::Info("Afterload");
    // 2. First run without the sale switch.
    if (!IsOn(isinSale) && !prefs.HasKey("Mfrstinstall")) prefs.SetString("Mfrstinstall", "done");
    // 3. The rate prompt's flag, once.
    if (!prefs.HasKey("rated")) prefs.SetString("rated", "false");
    // 4.
    Log::Info("@ show daily reawrds");
    // 5, 6. The priority lists (no setting gives an empty list). The rotation indexes stay.
    AdType = SplitPieces(ProirtyOrder);
    Reward_AdType = SplitPieces(Reward_ProirtyOrder);
}

// ---------------------------------------------------------------- interstitial pacing

void SKAds::Show_Ad(float Ad_delay, const std::string& Ad_page) {
    // 1.
    Ad_Mpage = Ad_page;
    // 2. One more run per call, each after its own delay; false for NaN.
    if (Ad_delay >= kShortestAdDelay) CallLater(DelaySeconds(Ad_delay), [this] { CallMyAds(); });
}

void SKAds::CallMyAds() {
    // 1.
    ++TempCount;
    // 2.
    Log::Info(FloatText(Addtoadddelay));
    // 3.
    if (RatePrompt()) return;
    // 4. The gate.
    if (!IsOn(isinSale) || !IsOn(showads) || !CanShowAd) return;
    // 5.
    CanShowAd = false;
    Addtoadddelay = MAddDelay;
    ProrityAds();
}

void SKAds::OnFrame() {
    // The cooldown, counted in frame time; it runs before the frame's delayed
    // calls, so a gap of 0 opens the gate again on the next frame.
    const float dt = static_cast<float>(engine().deltaTime());
    if (Addtoadddelay >= 0) Addtoadddelay -= dt;
    if (Addtoadddelay <= 0) CanShowAd = true;
    ShowInInspector();
}

void SKAds::ShowInInspector() {
    ads::Networks* networks = engine().services().ads;
    if (!networks || !networks->host().inspecting) return;
    auto list = [](const std::vector<std::string>& l) {
        std::string out = "[";
        for (size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + (l[i].empty() ? std::string("_") : l[i]);
        return out + "]";
    };
    // The scheduler's own state, then the settings record, grouped for reading.
    std::vector<std::pair<std::string_view, std::string>> lines = {
        {"SKAds", "TempCount " + std::to_string(TempCount) + "  CanShowAd " + (CanShowAd ? "True" : "False") +
                      "  Addtoadddelay " + FloatText(Addtoadddelay)},
        {"SKAds rotations", "InPrority " + std::to_string(InPrority) + " of " + list(AdType) + "  Reward_InPrority " +
                                std::to_string(Reward_InPrority) + " of " + list(Reward_AdType)},
    };
    // Each item: a setting, shown after its name (or after another label, or
    // alone); free texts are cut short, so that the line keeps room for the rest.
    struct Item {
        std::string_view setting;
        std::optional<std::string_view> label = std::nullopt;  // nullopt: the setting's name
        bool brief = false;
    };
    static const std::pair<std::string_view, std::vector<Item>> kSettingLines[] = {
        {"Settings banners", {{"NeedBannerAd"}, {"admobBanner", "A"}, {"ironBanner", "I"}, {"unityBanner", "U"}}},
        {"Settings delays", {{"AddDelay"}, {"MAddDelay"}, {"AddDelay_lf"}, {"AddDelay_ls"}}},
        {"Settings interstitials", {{"isinSale"}, {"showads"}, {"ProirtyOrder"}}},
        {"Settings promotion", {{"NeedMenuAd"}, {"forceOpen"}, {"addtitle"}}},
        {"Settings promotion apps", {{"MenuAdUrl", ""}, {"MenuAd2Url", ""}}},
        {"Settings promotion picture", {{"MenuAdImage", ""}}},
        {"Settings rate", {{"NeedRate"}, {"RateAtNum"}}},
        {"Settings rewards", {{"Reward_ProirtyOrder"}}},
        {"Settings texts", {{"Needplaybtn"}, {"infomsg", std::nullopt, true}, {"policylink", std::nullopt, true}}},
    };
    for (const auto& [key, items] : kSettingLines) {
        std::string line;
        for (const Item& item : items) {
            const RemoteSetting* setting = FindRemoteSetting(item.setting);
            assert(setting && "an inspector line names a setting the record does not have");
            std::string value = InspectorText(*setting, this);
            if (item.brief) value = Clipped(value, 18);
            const std::string_view label = item.label.value_or(setting->name);
            line += (line.empty() ? "" : "  ") + std::string(label) + (label.empty() ? "" : " ") + value;
        }
        lines.emplace_back(key, line);
    }
    ads::Host& host = networks->host();
    for (const auto& [key, full] : lines) {
        // One inspector line holds about 74 characters.
        constexpr size_t kLine = 74;
        const std::string line = Clipped(full, kLine - key.size() - 2);
        auto it = host.inspectorLines().find(std::string(key));
        if (it == host.inspectorLines().end() || it->second != line) host.SetInspectorLine(std::string(key), line);
    }
}

bool SKAds::RatePrompt() {
    if (!IsOn(NeedRate) || TempCount != RateAtNum || Ad_Mpage != "LC") return false;
    if (engine().prefs().GetString("rated") != "false") return false;
    if (!engine().services().dialog) return true;
    // 1, 2. Neither answer changes "rated"; TempCount only grows, so the prompt
    // comes at most once in a run.
    Engine& e = engine();
    e.dialog().Show(
        "Rate US", "Like this game?, Please rate to support future updates!", "Yes", "No",
        [&e] {
            // 3.
            Log::Info("Yes");
            if (e.services().system) e.system().OpenURL("market://details?id=" + e.system().packageId());
        },
        // 4.
        [] { Log::Info("No"); });
    return true;
}

void SKAds::ProrityAds() {
    // 1.
    if (AdType.empty()) return;
    // 2. (An index left past the end of a list built anew starts it over.)
    if (InPrority < 0 || InPrority >= static_cast<int32_t>(AdType.size())) InPrority = 0;
    const std::string entry = AdType[static_cast<size_t>(InPrority)];
    // 3, 4. An entry that names no network shows nothing and still takes its turn.
    GuardedShow([&] {
        ADManager* ad = ADManager::Instance();
        if (entry == "A") {
            Log::Info("Admob ad");
            if (ad) ad->ShowAdmobInterstitial();
        } else if (entry == "I") {
            Log::Info("Iron ad");
            if (ad) ad->ShowIronsourceInterstitial();
        } else if (entry == "U") {
            Log::Info("Unity ad");
            if (ad) ad->ShowUnityInterstitialAd();
        }
    });
    // 5.
    if (++InPrority >= static_cast<int32_t>(AdType.size())) InPrority = 0;
}

// ---------------------------------------------------------------- rewarded videos

void SKAds::ShowReward_order(RewardType_enum R_type) {
    // 1. Always and first: the reward reads it when it arrives.
    CurrentRewardType = R_type;
    // 2.
    if (Reward_AdType.empty()) return;
    // 3. The reward is bound to the receiver registered now.
    if (Reward_InPrority < 0 || Reward_InPrority >= static_cast<int32_t>(Reward_AdType.size())) Reward_InPrority = 0;
    const std::string entry = Reward_AdType[static_cast<size_t>(Reward_InPrority)];
    RewardAction reward;
    if (Resultmanager* receiver = Resultmanager::mee())
        reward = [r = Ref<Resultmanager>(receiver)] {
            if (Resultmanager* m = r.get()) m->VideoReward();
        };
    // 4, 5.
    GuardedShow([&] {
        ADManager* ad = ADManager::Instance();
        if (entry == "A") {
            Log::Info("Reward Admob ad");
            if (ad) ad->ShowAdmobRewardedVideo(reward);
        } else if (entry == "I") {
            Log::Info("Reward Iron ad");
            if (ad) ad->ShowIronsourceRewarded(reward);
        } else if (entry == "U") {
            Log::Info("Reward Unity ad");
            if (ad) ad->ShowUnityRewardedVideo(reward);
        }
    });
    // 6.
    if (++Reward_InPrority >= static_cast<int32_t>(Reward_AdType.size())) Reward_InPrority = 0;
}

// ---------------------------------------------------------------- banners

void SKAds::showBannerAd() {
    // 1.
    if (!IsOn(NeedBannerAd)) return;
    // 2. Each network by its own setting; "yes" without a position passes the empty code.
    auto position = [](const SettingText& setting, std::string* code) {
        const std::vector<std::string> pieces = SplitPieces(setting);
        if (pieces.empty() || pieces[0] != "yes") return false;
        *code = pieces.size() > 1 ? pieces[1] : std::string();
        return true;
    };
    std::string code;
    if (position(admobBanner, &code))
        if (ADManager* ad = ADManager::Instance()) ad->RequestAdmobBanner(code);
    if (position(ironBanner, &code))
        if (ADManager* ad = ADManager::Instance()) ad->ShowIronsourceBanner(code);
    if (position(unityBanner, &code))
        if (ADManager* ad = ADManager::Instance()) ad->ShowUnityBanner(code);
}

void SKAds::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    TraceRemoteSettings(this, out);
    out.emplace_back("AdType", TraceList(AdType));
    out.emplace_back("Reward_AdType", TraceList(Reward_AdType));
    trace::Add(out, "CurrentRewardType", static_cast<int32_t>(CurrentRewardType));
    trace::Add(out, "Ad_Mpage", Ad_Mpage);
    trace::Add(out, "TempCount", TempCount);
    trace::Add(out, "CanShowAd", CanShowAd);
    trace::Add(out, "InPrority", InPrority);
}

}  // namespace pv
