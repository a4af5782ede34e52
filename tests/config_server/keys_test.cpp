/*
 * Feeds settings rows to AdviseRows and checks the level and wording of the hints, then checks the
 * text that describes banner positions. The hints come back one for each row, in row order, so
 * hints[i] speaks about the row at index i. The table test passes one row at a time, while the
 * later tests pass several, because an override shows only between rows. The position table is
 * also compared with the operators' guide on disk, so a change to the positions needs the same
 * change in that guide.
 */
#include "keys.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pellavine::config_server {
namespace {

// One row and the hint it must draw, judged on its own with no other rows around it.
struct AdviceCase {
    const char* key;
    const char* value;
    Hint::Level level;
    const char* text;  // part of the hint
};

// Keys and values are both case-sensitive: needMenuAd is known and needmenuad is not, and "Yes"
// does not switch anything on.
TEST(AdviseRows, TellsWhatTheGameMakesOfEachValue) {
    using L = Hint::Level;
    // A banner value is cut at its underscores: "yes_bl_extra" gives yes, bl and extra, and the
    // second piece is the position. "yes_" has an empty second piece, so it counts as having no
    // position. "yesbl" has no underscore, so its first piece is not yes and the banner is plainly
    // off.
    const AdviceCase cases[] = {
        {"needMenuAd", "yes", L::Ok, "on"},
        {"needMenuAd", "Yes", L::Warning, "only exactly \"yes\""},
        {"showads", "true", L::Warning, "only exactly \"yes\""},
        {"showads", "no", L::Ok, "off"},
        {"showads", "", L::Ok, "off"},
        // Each network's banner where the game shows it (the whole table: BannerPositions).
        {"ironBanner", "yes_bl", L::Ok, "on, bottom centre"},
        {"ironBanner", "yes_tr", L::Ok, "on, top centre"},
        {"admobBanner", "yes_bl", L::Ok, "on, bottom left"},
        {"unityBanner", "yes_br", L::Ok, "on, bottom right"},
        {"admobBanner", "yes_bl_extra", L::Ok, "on, bottom left"},  // the game takes the second piece
        {"admobBanner", "yes", L::Warning, "without a position; network A then shows it top centre"},
        {"admobBanner", "yes_", L::Warning, "without a position"},
        {"unityBanner", "yes_mm", L::Warning, "unknown position \"mm\"; network U then shows it top left"},
        {"ironBanner", "yes_mm", L::Warning, "network I then shows no banner"},
        {"ironBanner", "yes", L::Warning, "network I then shows no banner"},
        {"unityBanner", "yesbl", L::Ok, "off"},
        {"unityBanner", "Yes_tm", L::Warning, "off"},
        {"unityBanner", "no", L::Ok, "off"},
        {"ProirtyOrder", "A_I_U", L::Ok, "A then I then U"},
        {"RewardProirtyOrder", "U", L::Ok, "U"},
        {"ProirtyOrder", "A_B", L::Warning, "\"B\" is not a network code"},
        {"ProirtyOrder", "A__U", L::Warning, "\"\" is not a network code"},
        {"ProirtyOrder", "a_i", L::Warning, "\"a\""},
        {"AddDelay_lc", "1.5", L::Ok, "1.5 s"},
        {"AddtoAddDelay", "20", L::Ok, "20 s"},
        {"AddtoAddDelay", "1,5", L::Warning, "not a comma"},
        {"AddDelay_lf", "soon", L::Warning, "stops reading"},
        {"AddDelay_lf", "-2", L::Warning, "negative"},
        {"Ratenum", "3", L::Ok, "3"},
        {"Ratenum", "3.5", L::Warning, "stops reading"},
        {"Ratenum", "99999999999", L::Warning, "not a whole number"},
        {"Ratenum", "", L::Warning, "not a whole number"},
        {"showexternalad", "null", L::Ok, "common document"},
        {"showexternalad2", "null", L::Warning, "only has a meaning"},
        {"showexternalad", "com.pellavine.wordwheel", L::Ok, "app com.pellavine.wordwheel"},
        {"showexternalad", "word wheel", L::Warning, "package id"},
        {"externalimage", "https://x.example/p.png", L::Ok, "picture"},
        {"externalimage", "ftp://x", L::Warning, "http"},
        {"addtitle", "<b>anything</b>", L::Ok, "text"},
        {"needmenuad", "yes", L::Warning, "unknown key"},
    };
    for (const AdviceCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        std::vector<Hint> hints = AdviseRows({{c.key, c.value}});
        // Stops this test before hints[0] is read from an empty result.
        ASSERT_EQ(hints.size(), 1u);
        EXPECT_EQ(hints[0].level, c.level) << hints[0].text;
        // Looks for a part of the text only, so the wording around it may change without touching
        // the table.
        EXPECT_NE(hints[0].text.find(c.text), std::string::npos) << hints[0].text;
    }
}

TEST(BannerPositions, DescribeEachNetworksPlacesInOneLineAndOneTable) {
    EXPECT_EQ(BannerPositionsLine('I'), "tl, tm, tr: top centre; bl, bm, br: bottom centre; any other: no banner");
    EXPECT_EQ(BannerPositionsLine('A'),
              "tl: top left; tm: top centre; tr: top right; bl: bottom left; bm: bottom centre; br: bottom right; "
              "any other: top centre");
    std::string table = BannerPositionsTable();
    // The columns run A, I, U: for bl they give bottom left, bottom centre, bottom left.
    EXPECT_NE(table.find("| `bl` | bottom left | bottom centre | bottom left |"), std::string::npos) << table;
    EXPECT_NE(table.find("| any other | top centre | no banner | top left |"), std::string::npos) << table;
}

TEST(BannerPositions, TheOperatorsGuideHoldsTheTable) {
    // A guide that cannot be opened reads as an empty string, and the search below then fails with
    // the table printed, ready to paste.
    std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/docs/config_server.md");
    std::string guide((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(guide.find(BannerPositionsTable()), std::string::npos)
        << "docs/config_server.md should hold, as it stands:\n"
        << BannerPositionsTable();
}

TEST(AdviseRows, FlagsARowThatALaterRowOverrides) {
    // Rows 1 and 3 share a key. The hint text counts rows from 1, while the vector counts from 0.
    std::vector<Hint> hints = AdviseRows({{"NeedRate", "yes"}, {"Ratenum", "3"}, {"NeedRate", "no"}});
    ASSERT_EQ(hints.size(), 3u);
    EXPECT_EQ(hints[0].level, Hint::Level::Warning);
    EXPECT_NE(hints[0].text.find("overridden by row 3"), std::string::npos);
    // The whole text is compared here: the row that wins carries no note about the one it
    // replaced.
    EXPECT_EQ(hints[2].text, "off");
}

TEST(AdviseRows, ARowWhereTheGameStopsReadingSaysSoEvenWhenALaterRowRepeatsItsKey) {
    // The game never gets to the good Ratenum in row 3, so calling row 1 merely overridden would
    // hide the real effect.
    std::vector<Hint> hints = AdviseRows({{"Ratenum", "five"}, {"showads", "yes"}, {"Ratenum", "3"}});
    ASSERT_EQ(hints.size(), 3u);
    EXPECT_TRUE(hints[0].stopsReading);
    EXPECT_NE(hints[0].text.find("stops reading"), std::string::npos) << hints[0].text;
    // The flag marks only the row at which reading stops, not the rows lost after it.
    EXPECT_FALSE(hints[1].stopsReading);
    EXPECT_FALSE(hints[2].stopsReading);
    EXPECT_TRUE(AdviseRows({{"AddDelay_lc", "1,5"}})[0].stopsReading);
    EXPECT_FALSE(AdviseRows({{"needMenuAd", "Yes"}})[0].stopsReading) << "a warning that does not stop the game";
}

}  // namespace
}  // namespace pellavine::config_server
