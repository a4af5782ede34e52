// The banner positions the admin page and the operator's guide describe
// (BannerPositions) against the game itself: for every position code, and
// one the game does not know, each network's banner is asked for as the ad
// scheduler asks, and the place the simulated phone shows it at is read from
// the frame's events.
#include <gtest/gtest.h>

#include <string>

#include "ad_rig.h"
#include "ads/ad_manager.h"
#include "keys.h"

namespace {

using pellavine::config_server::BannerPositions;
using pellavine::config_server::kBannerCodes;

// The words of a slot code of the phone's ad layer, as the table writes them.
std::string Place(std::string_view slot) {
    if (slot == "tl") return "top left";
    if (slot == "tm") return "top centre";
    if (slot == "tr") return "top right";
    if (slot == "bl") return "bottom left";
    if (slot == "bm") return "bottom centre";
    if (slot == "br") return "bottom right";
    return "slot " + std::string(slot);
}

TEST(BannerPositions, AreWhereTheGameShowsEachNetworksBanner) {
    for (size_t i = 0; i <= kBannerCodes.size(); ++i) {
        std::string code = i < kBannerCodes.size() ? std::string(kBannerCodes[i]) : "xx";
        SCOPED_TRACE(code);
        pv::AppConfig config;
        config.draw = false;
        config.startScene = "AdTest";
        config.configUrl = config.commonUrl = "http://127.0.0.1:0/none";
        pv::test::AdRun run(config);
        run.Frame();
        pv::ADManager* ad = pv::ADManager::Instance();
        ASSERT_NE(ad, nullptr);
        ad->RequestAdmobBanner(code);
        ad->ShowIronsourceBanner(code);
        ad->ShowUnityBanner(code);
        run.Run(150);
        for (const auto& places : BannerPositions()) {
            std::string prefix = std::string("ad ") + places.network + " banner shown";
            std::vector<std::string> shown = run.Since(0, {prefix});
            std::string where = shown.empty() ? "" : Place(shown.front().substr(prefix.size() + 1));
            EXPECT_EQ(where, places.shown[i]) << "network " << places.network;
        }
    }
}

}  // namespace
