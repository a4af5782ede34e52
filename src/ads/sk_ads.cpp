#include "ads/sk_ads.h"

#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"
#include "platform/store/pref_store.h"
#include "remote_config/json_reader.h"

namespace pv {

namespace {

/// Seconds from StartIntilizeAds to CallAfterLoad.
constexpr double kAfterLoadSeconds = 6.0;

std::string TraceText(const SettingText& s) { return s ? trace::Quote(*s) : "null"; }

std::string TraceList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + trace::Quote(list[i]);
    return out + "]";
}

}  // namespace

void SKAds::ResetSettings() {
    NeedMenuAd.reset();
    MenuAdUrl.reset();
    MenuAd2Url.reset();
    MenuAdImage.reset();
    MenuAd_Image.reset();
    addtitle.reset();
    forceOpen.reset();
    NeedBannerAd.reset();
    admobBanner = std::string("yes_tm");
    ironBanner.reset();
    unityBanner.reset();
    isinSale.reset();
    showads.reset();
    ProirtyOrder.reset();
    Reward_ProirtyOrder.reset();
    Reward_InPrority = 0;
    MAddDelay = 0;
    AddDelay = 0;
    AddDelay_lf = 0;
    AddDelay_ls = 0;
    NeedRate.reset();
    RateAtNum = 0;
    Needplaybtn.reset();
    infomsg.reset();
    policylink.reset();
}

// ---------------------------------------------------------------- start-up

void SKAds::OnCreated() {
    instance_ = this;
    // One scheduler for the whole run: later scenes reach it, and its delayed calls
    // (CallAfterLoad 6 s after the settings) must outlive the start-up scene.
    engine().KeepAcrossScenes(&object());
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

void SKAds::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    out.emplace_back("NeedMenuAd", TraceText(NeedMenuAd));
    out.emplace_back("MenuAdUrl", TraceText(MenuAdUrl));
    out.emplace_back("MenuAd2Url", TraceText(MenuAd2Url));
    out.emplace_back("MenuAdImage", TraceText(MenuAdImage));
    out.emplace_back("MenuAd_Image", MenuAd_Image && MenuAd_Image->image
                                         ? trace::Quote(std::to_string(MenuAd_Image->image->width) + "x" +
                                                        std::to_string(MenuAd_Image->image->height))
                                         : "null");
    out.emplace_back("addtitle", TraceText(addtitle));
    out.emplace_back("forceOpen", TraceText(forceOpen));
    out.emplace_back("NeedBannerAd", TraceText(NeedBannerAd));
    out.emplace_back("admobBanner", TraceText(admobBanner));
    out.emplace_back("ironBanner", TraceText(ironBanner));
    out.emplace_back("unityBanner", TraceText(unityBanner));
    out.emplace_back("isinSale", TraceText(isinSale));
    out.emplace_back("showads", TraceText(showads));
    out.emplace_back("ProirtyOrder", TraceText(ProirtyOrder));
    out.emplace_back("Reward_ProirtyOrder", TraceText(Reward_ProirtyOrder));
    trace::Add(out, "Reward_InPrority", Reward_InPrority);
    trace::Add(out, "Addtoadddelay", Addtoadddelay);
    trace::Add(out, "MAddDelay", MAddDelay);
    trace::Add(out, "AddDelay", AddDelay);
    trace::Add(out, "AddDelay_lf", AddDelay_lf);
    trace::Add(out, "AddDelay_ls", AddDelay_ls);
    out.emplace_back("NeedRate", TraceText(NeedRate));
    trace::Add(out, "RateAtNum", RateAtNum);
    out.emplace_back("Needplaybtn", TraceText(Needplaybtn));
    out.emplace_back("infomsg", TraceText(infomsg));
    out.emplace_back("policylink", TraceText(policylink));
    out.emplace_back("AdType", TraceList(AdType));
    out.emplace_back("Reward_AdType", TraceList(Reward_AdType));
}

}  // namespace pv
