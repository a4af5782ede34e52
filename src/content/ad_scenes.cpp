#include "content/ad_scenes.h"

#include "ads/ad_manager.h"
#include "ads/ad_test.h"
#include "ads/resultmanager.h"
#include "ads/sk_ads.h"
#include "bridges/my_toast.h"
#include "content/palette.h"
#include "content/ui_kit.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"

namespace pv::content {

namespace {

using kit::Place;
using kit::Style;

}  // namespace

void AddAdServices(Engine& e) {
    SceneObject* services = nullptr;
    if (!ADManager::Instance()) {
        services = e.CreateObject("ADManager");
        ADManager& ad = services->Add<ADManager>();
        // The game's ad units and keys with the three networks.
        ad.ADMOB_bannerID = "pv-a-banner-01";
        ad.ADMOB_interstitialID = "pv-a-interstitial-01";
        ad.ADMOB_rewardedVideoID = "pv-a-rewarded-01";
        ad.IRONSOURCE_AppKey = "pv-i-5c1e93";
        ad.UNITY_Key = "4410287";
    }
    // The reward receiver and the toast bridge ride on the adapter's object,
    // which outlives every scene.
    auto host = [&]() -> SceneObject& {
        if (!services) services = &ADManager::Instance()->object();
        return *services;
    };
    if (!Resultmanager::mee()) host().Add<Resultmanager>();
    if (!MyToast::mee()) host().Add<MyToast>();
}

void BuildAdTest(Engine& e) {
    // Started on its own, the scene brings the services that start-up makes.
    if (!SKAds::mee()) e.CreateObject("SKAds")->Add<SKAds>();
    AddAdServices(e);

    auto* cam = e.CreateObject("Main Camera");
    cam->localPosition = {0, 0, -10};
    cam->Add<Camera>().background = palette::kSecondary;

    // The panel sits low, above the banners at the bottom: the phone's ads
    // inspector fills the top of the screen in this scene.
    AdTest& test = e.CreateObject("AdTestPanel")->Add<AdTest>();
    SceneObject* panel = kit::Panel(e, "AdTest", nullptr, {1000, 380}, {{0, -460}}, palette::kWhite, 0.06f);
    struct Entry {
        const char* name;
        const char* label;
        void (AdTest::*op)();
        Vec2 at;
    };
    const Entry entries[] = {
        {"Menu", "Banners", &AdTest::Menu, {-245, 120}},
        {"LC", "Interstitial LC", &AdTest::LC, {-245, 0}},
        {"LF", "Interstitial LF", &AdTest::LF, {245, 0}},
        {"rewardCoins", "Reward: coins", &AdTest::rewardCoins, {-245, -120}},
        {"rewardHealth", "Reward: health", &AdTest::rewardHealth, {245, -120}},
    };
    for (const Entry& entry : entries) {
        Ref<AdTest> t(&test);
        auto op = entry.op;
        kit::Button(e, entry.name, panel, entry.label, {460, 100}, {entry.at}, Style::Primary, [t, op] {
            if (AdTest* a = t.get()) (a->*op)();
        });
    }
    kit::Button(e, "Back", panel, "Back", {460, 100}, {{245, 120}}, Style::Secondary, [] {
        if (MyToast* toast = MyToast::mee()) toast->OpenScene("Menu");
    });
}

}  // namespace pv::content
