// The settings download at start-up, against real servers on loopback: the
// documents' rows and their log lines, the failure rules, the network
// failures (refused, silent, cut short, oversized, a redirect loop), and two
// runs against the real configuration server that give the same log.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/store/pref_store.h"
#include "startup_rig.h"

namespace pv {
namespace {

using test::DefaultsWith;
using test::DocServer;
using test::GameLog;
using test::Logged;
using test::RunUntilScene;
using test::Settings;

/// A minimal PNG of 3 x 2 pixels, made by the game's own encoder.
std::string SmallPng() {
    // The width of 3 matters: the last test uses it to tell the served picture from the fallback.
    Image image{3, 2, std::vector<uint8_t>(3 * 2 * 4, 200)};
    const std::vector<uint8_t> png = EncodePngRgb(image);
    return {png.begin(), png.end()};
}

// Replaces every occurrence and resumes behind the inserted text, so a replacement that contains
// the searched text is not replaced again: "a" to "aa" in "a" gives "aa" and ends. The searched
// text must not be empty, as an empty one is found at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/// Where start-up stands once the downloads are done.
enum class End { Menu, Panel };

// One start-up with its two documents and everything it should leave behind. The picture's address
// depends on the running server, so {PIC} and {DATA} stand in the texts and are filled in by the
// test.
struct DocumentCase {
    const char* name;
    int status;                                  // of the game document's reply
    std::string game;                            // the game document ({PIC} is the picture's address)
    std::string common;                          // the common document
    // Values are written as Settings() gives them: strings in single quotes, numbers bare, a set
    // flag as on, and a loaded picture as the word picture.
    std::map<std::string, std::string> changes;  // settings that differ from a new start's
    std::vector<std::string> log;                // the game's log lines, in order ({DATA} is the game document)
    End end;
};

// Runs a fresh app for each case and compares all settings and the game's log lines with the
// expected ones. The cases fix how rows are read: in document order, each logged before it is
// converted, with a row that cannot be converted ending the reading while the rows before it stay
// applied.
TEST(Download, DocumentsFillTheSettingsRowByRow) {
    // Closes the reading of the game document in the log. It is expected even when a bad row ended
    // the reading early or the text was not JSON at all.
    const std::string hyphens = "---------------------------";
    // In the first case the later showads row wins, AddtoAddDelay fills two settings with its 20,
    // 2.50 is logged as written but stored as 2.5, and the unknown key is logged without changing
    // a setting. In the case with letters in Ratenum, "3a" is logged, RateAtNum keeps its default,
    // needBannerAd from the row before stays, and showads from the row after is not read.
    const std::vector<DocumentCase> cases = {
        {"every conversion, the later of two rows, promotion off",
         200,
         R"({"data":[{"mkey":"needMenuAd","mvalues":"no"},{"mkey":"isinSale","mvalues":"Yes"},)"
         R"({"mkey":"showads","mvalues":"no"},{"mkey":"Ratenum","mvalues":"-3"},{"mkey":"AddtoAddDelay","mvalues":"20"},)"
         R"({"mkey":"AddDelay_lc","mvalues":"1.5"},{"mkey":"AddDelay_lf","mvalues":2.50},{"mkey":"ProirtyOrder","mvalues":"A__U"},)"
         R"({"mkey":"somethingNew","mvalues":"x","extra":1},{"mkey":"showads","mvalues":"yes"},{"mkey":"admobBanner","mvalues":""}]})",
         "",
         {{"NeedMenuAd", "'no'"},
          {"isinSale", "'Yes'"},
          {"showads", "'yes'"},
          {"RateAtNum", "-3"},
          {"Addtoadddelay", "20"},
          {"MAddDelay", "20"},
          {"AddDelay", "1.5"},
          {"AddDelay_lf", "2.5"},
          {"ProirtyOrder", "'A__U'"},
          {"admobBanner", "''"},
          {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "needMenuAd  == no", "isinSale  == Yes", "showads  == no",
          "Ratenum  == -3", "AddtoAddDelay  == 20", "AddDelay_lc  == 1.5", "AddDelay_lf  == 2.50",
          "ProirtyOrder  == A__U", "somethingNew  == x", "showads  == yes", "admobBanner  == ", hyphens},
         End::Menu},
        {"an empty row list",
         200,
         R"({"data":[]})",
         "",
         {{"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", hyphens},
         End::Menu},
        {"a reply with an error status is read as the document",
         500,
         R"({"data":[{"mkey":"NeedRate","mvalues":"yes"}]})",
         "",
         {{"NeedRate", "'yes'"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "NeedRate  == yes", hyphens},
         End::Menu},
        {"an array on top and rows in an object, in document order",
         200,
         R"([{"z":{"mkey":"Ratenum","mvalues":"7"},"a":{"mkey":"NeedRate","mvalues":"yes"}},{"ignored":true}])",
         "",
         {{"RateAtNum", "7"}, {"NeedRate", "'yes'"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "Ratenum  == 7", "NeedRate  == yes", hyphens},
         End::Menu},
        {"letters in Ratenum stop the reading after logging it",
         200,
         R"({"data":[{"mkey":"needBannerAd","mvalues":"yes"},{"mkey":"Ratenum","mvalues":"3a"},{"mkey":"showads","mvalues":"yes"}]})",
         "",
         {{"NeedBannerAd", "'yes'"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "needBannerAd  == yes", "Ratenum  == 3a", hyphens},
         End::Menu},
        {"a decimal comma does not parse",
         200,
         R"({"data":[{"mkey":"AddDelay_lc","mvalues":"1,5"},{"mkey":"showads","mvalues":"yes"}]})",
         "",
         {{"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "AddDelay_lc  == 1,5", hyphens},
         End::Menu},
        {"a row without mvalues stops the reading unlogged",
         200,
         R"({"data":[{"mkey":"showads","mvalues":"yes"},{"mkey":"isinSale"},{"mkey":"NeedRate","mvalues":"yes"}]})",
         "",
         {{"showads", "'yes'"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "showads  == yes", hyphens},
         End::Menu},
        {"null: logged as nothing; stops only on a key of the table",
         200,
         R"({"data":[{"mkey":"comment","mvalues":null},{"mkey":"showads","mvalues":"yes"},)"
         R"({"mkey":"NeedRate","mvalues":null},{"mkey":"isinSale","mvalues":"yes"}]})",
         "",
         {{"showads", "'yes'"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "comment  == ", "showads  == yes", "NeedRate  == ", hyphens},
         End::Menu},
        {"an array, object or boolean on a key outside the table: logged as nothing, the rows after applied",
         200,
         R"({"data":[{"mkey":"Unknown","mvalues":[1]},{"mkey":"showads","mvalues":"yes"},)"
         R"({"mkey":"layout","mvalues":{"w":2}},{"mkey":"flag","mvalues":true},{"mkey":"Ratenum","mvalues":"4"}]})",
         "",
         {{"showads", "'yes'"}, {"RateAtNum", "4"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "Unknown  == ", "showads  == yes",
          "layout  == ", "flag  == ", "Ratenum  == 4", hyphens},
         End::Menu},
        {"an array, object or boolean on a key of the table stops the reading after logging it",
         200,
         R"({"data":[{"mkey":"showads","mvalues":"yes"},{"mkey":"NeedRate","mvalues":[1]},{"mkey":"isinSale","mvalues":"yes"}]})",
         "",
         {{"showads", "'yes'"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "showads  == yes", "NeedRate  == ", hyphens},
         End::Menu},
        {"a boolean on AddtoAddDelay sets neither of its settings",
         200,
         R"({"data":[{"mkey":"AddtoAddDelay","mvalues":false},{"mkey":"showads","mvalues":"yes"}]})",
         "",
         {{"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "AddtoAddDelay  == ", hyphens},
         End::Menu},
        {"a key given as a number is logged by its digits",
         200,
         R"({"data":[{"mkey":5,"mvalues":"x"}]})",
         "",
         {{"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "5  == x", hyphens},
         End::Menu},
        {"not JSON",
         200,
         "<html>maintenance</html>",
         "",
         {{"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", hyphens},
         End::Menu},
        {"a top level without a first entry",
         200,
         "{}",
         "",
         {{"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", hyphens},
         End::Menu},
        {"the promotion handed to the common document",
         200,
         R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"showexternalad","mvalues":"null"},{"mkey":"forceOpen","mvalues":"yes"}]})",
         R"({"data":[{"mkey":"addtitle","mvalues":"Play Word Wheel"},{"mkey":"showexternalad","mvalues":"com.pellavine.wordwheel"},)"
         R"({"mkey":"needBannerAd","mvalues":"yes"},{"mkey":"externalimage","mvalues":"{PIC}"},)"
         R"({"mkey":"showexternalad2","mvalues":"com.pellavine.numberrush"}]})",
         {{"NeedMenuAd", "'yes'"},
          {"forceOpen", "'yes'"},
          {"MenuAdUrl", "'com.pellavine.wordwheel'"},
          {"MenuAd2Url", "'com.pellavine.numberrush'"},
          {"MenuAdImage", "'{PIC}'"},
          {"addtitle", "'Play Word Wheel'"},
          {"MenuAd_Image", "picture"},
          {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "needMenuAd  == yes", "showexternalad  == null", "forceOpen  == yes",
          hyphens, "Download Json success null", "addtitle  == Play Word Wheel",
          "showexternalad  == com.pellavine.wordwheel", "needBannerAd  == yes", "externalimage  == {PIC}",
          "showexternalad2  == com.pellavine.numberrush", "Download Json success  {PIC}", "-----", "start data {PIC}",
          "##  w ---- Menu Ad True"},
         End::Panel},
        {"the promotion named by the game document: common rows neither applied nor logged",
         200,
         R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"showexternalad","mvalues":"com.example.a"},{"mkey":"externalimage","mvalues":"{PIC}"}]})",
         R"({"data":[{"mkey":"addtitle","mvalues":"not shown"},{"mkey":"externalimage","mvalues":"elsewhere"}]})",
         {{"NeedMenuAd", "'yes'"},
          {"MenuAdUrl", "'com.example.a'"},
          {"MenuAdImage", "'{PIC}'"},
          {"MenuAd_Image", "picture"},
          {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "needMenuAd  == yes", "showexternalad  == com.example.a",
          "externalimage  == {PIC}", hyphens, "Download Json success com.example.a", "Download Json success  {PIC}",
          "-----", "start data {PIC}", "##  w ---- Menu Ad True"},
         End::Panel},
        {"no showexternalad is not \"null\": the common rows are skipped",
         200,
         R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"}]})",
         R"({"data":[{"mkey":"showexternalad","mvalues":"com.example.b"}]})",
         {{"NeedMenuAd", "'yes'"}, {"MenuAd_Image", "picture"}, {"IsNetAvailable", "on"}},
         {"Download Json success", "Data: {DATA}", "needMenuAd  == yes", hyphens, "Download Json success ",
          "Download Json success  ", "-----", "start data ", "##  w ---- Menu Ad True"},
         End::Panel},
    };
    DocServer server;
    server.Set("/pic.png", SmallPng(), "image/png");
    // The address is known only once the server runs, which is why the table holds {PIC} in its
    // place.
    const std::string pic = server.Url("/pic.png");
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in before the reply is built, because the log repeats the document as it was
        // served; the same text later replaces {DATA}.
        const std::string game = Replace(c.game, "{PIC}", pic);
        DocServer::Reply reply;
        reply.status = c.status;
        reply.body = game;
        // Both documents are in place before the app is made. The server is shared, so each case
        // overwrites those of the case before.
        server.Set("/game", reply);
        server.Set("/common", Replace(c.common, "{PIC}", pic));
        App app(test::StartupConfig(server.Url("/game"), server.Url("/common")));
        // With the promotion off, start-up goes straight on to the menu. With it on, the panel
        // stops it while the scene is still Start, so waiting for the menu would fail.
        if (c.end == End::Menu) {
            EXPECT_LT(RunUntilScene(app, "Menu", 30), 30);
        } else {
            EXPECT_TRUE(test::RunUntilShown(app, "GamePromotion_obj", 30));
            EXPECT_EQ(app.engine().sceneName(), "Start");
        }
        std::map<std::string, std::string> changes;
        for (const auto& [k, v] : c.changes) changes[k] = Replace(v, "{PIC}", pic);
        // Compares the complete set of settings, so a row that changes a setting the case does not
        // list fails as well.
        EXPECT_EQ(Settings(), DefaultsWith(changes));
        std::vector<std::string> want;
        for (const std::string& line : c.log) want.push_back(Replace(Replace(line, "{DATA}", game), "{PIC}", pic));
        // Compares the whole list: a missing line, an extra one or a different order fails.
        EXPECT_EQ(GameLog(app), want);
    }
}

// Downloaded values sit in statics that outlive an app, so a second start in the same process has
// to reset them itself.
TEST(Download, ANewStartForgetsEveryDownloadedValue) {
    DocServer server;
    server.Set("/game", R"({"data":[{"mkey":"showads","mvalues":"yes"},{"mkey":"Ratenum","mvalues":"4"}]})");
    {
        // The inner scope ends the first app before the second is made.
        App app(test::StartupConfig(server.Url("/game"), server.Url("/common")));
        RunUntilScene(app, "Menu", 30);
        // Shows that the first run really changed a setting; otherwise the defaults found below
        // would prove nothing.
        EXPECT_EQ(SKAds::RateAtNum, 4);
    }
    // The second start gets an address that refuses connections, so no download can fill the
    // settings again.
    test::LoopbackPort refused(false);
    App again(test::StartupConfig(refused.Url("/game"), refused.Url("/common")));
    // Read right after construction, with no frame run. Addtoadddelay is still 0 here and not yet
    // at the default that DefaultsWith otherwise expects.
    EXPECT_EQ(Settings(), DefaultsWith({{"Addtoadddelay", "0"}}));  // before the scheduler's first frame
}

// A download that fails, with only a part of the message it should log, so that the rest of the
// wording is left open.
struct FailureCase {
    const char* name;
    std::string url;        // of the game document
    std::string errorPart;  // found in the "Download Error: " line
};

// However the game document's download fails, the outcome has to be the same: three log lines,
// default settings, the menu, and no ad set-up afterwards.
TEST(Download, NetworkFailuresKeepTheDefaultsAndGoOnWithoutAdSetUp) {
    DocServer server;
    DocServer::Reply cut;
    cut.body = R"({"data":[{"mkey":"showads","mvalues":"yes"},{"mkey":"NeedRate","mvalues":"yes"}]})";
    // Only the start of the document is sent. The complete text would set showads and NeedRate, so
    // the check for default settings also shows that a partial body is not used.
    cut.truncateAt = 20;
    server.Set("/cut", cut);
    DocServer::Reply huge;
    // 50u << 20 is 52428800 bytes, the 50 MB of the case below.
    huge.streamBytes = 50u << 20;
    server.Set("/huge", huge);
    DocServer::Reply loop;
    // Points back at itself, so following it never reaches a document.
    loop.redirect = "/loop";
    server.Set("/loop", loop);
    test::LoopbackPort refused(false), silent(true);

    // The last two message parts lack their first letter, so they match with either a capital or a
    // small one, as in "Redirect" and "redirect".
    const std::vector<FailureCase> cases = {
        {"connection refused", refused.Url("/game"), "Couldn't connect"},
        {"accepts and never answers", silent.Url("/game"), "timed out after 0.5 s"},
        {"a body cut short", server.Url("/cut"), "transfer closed"},
        {"a 50 MB body", server.Url("/huge"), "larger than"},
        {"a redirect loop", server.Url("/loop"), "edirect"},
        {"not a web address", "file:///etc/hostname", "rotocol"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0.5 s given here is the figure expected in the message of the silent server.
        App app(test::StartupConfig(c.url, server.Url("/common"), 0.5));
        // Stored before the first frame, so that it is there when the download fails; the second
        // log line must name it.
        app.prefs().SetString("LastDataDownloaded", "v7");
        EXPECT_LT(RunUntilScene(app, "Menu", 10), 10);
        const std::vector<std::string> log = GameLog(app);
        // ASSERT, because the lines below read entries 0 to 2 and a shorter log would be read past
        // its end.
        ASSERT_EQ(log.size(), 3u);
        EXPECT_TRUE(log[0].starts_with("Download Error: ")) << log[0];
        EXPECT_NE(log[0].find(c.errorPart), std::string::npos) << log[0];
        EXPECT_EQ(log[1], "Using stale data version: v7");
        EXPECT_EQ(log[2], "##  w ---- Menu Ad False");
        // No setting may differ from a new start's, and that includes IsNetAvailable, which is on
        // in each case where the game document arrives.
        EXPECT_EQ(Settings(), DefaultsWith({}));
        // No ad set-up in this run: nothing comes 6 s later.
        app.Run(400);
        EXPECT_FALSE(Logged(app, "Afterload"));
        // The list of ad types is still empty, where the next test finds an entry after its set-up
        // has run.
        EXPECT_TRUE(SKAds::mee()->AdType.empty());
    }
}

// The game document arrives and asks for the promotion, but the common document never comes.
// Start-up then has to reach the menu without the panel, keep the game document's values and still
// begin the ad set-up.
TEST(Download, ACommonDocumentThatFailsLeavesThePromotionOff) {
    DocServer server;
    server.Set("/game", R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"ProirtyOrder","mvalues":"U"}]})");
    test::LoopbackPort silent(true);
    App app(test::StartupConfig(server.Url("/game"), silent.Url("/common"), 0.5));
    EXPECT_LT(RunUntilScene(app, "Menu", 10), 10);
    const std::vector<std::string> log = GameLog(app);
    // Guards the index log.size() - 2 below. Only the last two lines are checked, since the lines
    // of the game document come before them.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2], "Download Error: timed out after 0.5 s");
    // Nothing follows the colon because this test stores no LastDataDownloaded, unlike the test
    // above, where v7 stands there.
    EXPECT_EQ(log.back(), "Using stale data version: ");
    // NeedMenuAd keeps its yes although no panel opened, and IsNetAvailable stays on: the failure
    // of the second download takes back nothing that the first one set.
    EXPECT_EQ(Settings(), DefaultsWith({{"NeedMenuAd", "'yes'"}, {"ProirtyOrder", "'U'"}, {"IsNetAvailable", "on"}}));
    // The ad set-up does begin: the game document did arrive.
    app.Run(370);
    EXPECT_TRUE(Logged(app, "Afterload"));
    // The order "U" from the game document becomes a list with one entry, which shows that the
    // set-up worked from the downloaded value.
    EXPECT_EQ(SKAds::mee()->AdType, std::vector<std::string>{"U"});
}

// Plays the same session twice against one running server and compares the logs, the opened links
// and the frame in which the panel appears.
TEST(Download, HeadlessRunsWaitForEachRequestAndRepeatFrameForFrame) {
    // The real configuration server with the sample documents: the panel of the
    // promotion handed to the common document, its install link, and the menu.
    // The samples' picture address is moved onto a loopback server, so that no
    // name lookup outside this machine takes part.
    DocServer pictures;
    pictures.Set("/promo/wordwheel.png", SmallPng(), "image/png");
    const std::string sampleAddress = "http://127.0.0.1:8787/assets/promo/wordwheel.png";
    // The function receives the text of each sample and returns what is to be served. Replace
    // leaves a text without the sample address as it is, so it can be applied to all of them.
    test::ConfigServerProcess server(
        CONFIG_SERVER_BINARY, SAMPLE_CONFIG_DIR, [&](const std::string&, std::string text) {
            return Replace(std::move(text), sampleAddress, pictures.Url("/promo/wordwheel.png"));
        });
    // What one session leaves for the comparison, copied out so that it outlives the app.
    struct Run {
        std::vector<std::string> log, urls;
        int panelFrame = 0;
    };
    auto run = [&] {
        Run r;
        // The default time-out: a loaded machine must not turn a slow reply into a failure.
        App app(test::StartupConfig(server.DocumentUrl("demo-game"), server.DocumentUrl("demo-common"),
                                    kWebTimeoutSeconds));
        EXPECT_TRUE(test::RunUntilShown(app, "GamePromotion_obj", 60));
        // Read as soon as the panel shows, before the tap and the frames after it move the counter
        // on.
        r.panelFrame = int(app.engine().frameCount());
        EXPECT_EQ(Settings()["MenuAdUrl"], "'com.pellavine.wordwheel'");
        EXPECT_EQ(Settings()["MenuAd_Image"], "picture");
        // The setting reads picture in either case, so the width decides: the served PNG is 3
        // pixels wide.
        EXPECT_EQ(SKAds::MenuAd_Image->image->width, 3);  // the served picture, not the fallback
        test::Tap(app, "OpenUrl");
        EXPECT_LT(RunUntilScene(app, "Menu", 5), 5);
        app.Run(400);  // past the ad set-up 6 s after the settings
        // Takes all of the app's log lines, not only those that GameLog picks out, so the
        // comparison of the two runs covers the whole log.
        r.log = app.logLines();
        r.urls = app.openedUrls();
        return r;
    };
    // The runs follow one another, and each app is destroyed when its call returns, so the second
    // begins with a new start.
    const Run first = run(), second = run();
    // Game document at the end of frame 1, common at 2, the picture at 3: the panel in frame 4.
    EXPECT_EQ(first.panelFrame, 4);
    // One link in all: the tap on the install button opens the store page, and the frames up to
    // the ad set-up open nothing more.
    EXPECT_EQ(first.urls, std::vector<std::string>{"market://details?id=com.pellavine.wordwheel"});
    // Equality alone would also hold if both runs went wrong in the same way, which is why the
    // frame, the link and the last log line are checked against fixed values too.
    EXPECT_EQ(first.log, second.log);
    EXPECT_EQ(first.urls, second.urls);
    EXPECT_EQ(first.panelFrame, second.panelFrame);
    // Confirms that the runs lasted long enough to take in the ad set-up; had both stopped short
    // of it, their logs could still be equal.
    EXPECT_NE(std::find(first.log.begin(), first.log.end(), "Afterload"), first.log.end());
}

}  // namespace
}  // namespace pv
