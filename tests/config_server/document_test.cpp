#include "document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pellavine::config_server {
namespace {

struct ParseCase {
    const char* json;
    Rows rows;
    const char* error;  // part of the message; "" when the document is good
};

TEST(ParseDocument, ReadsEveryShapeTheGameReadsAndRejectsTheRest) {
    const ParseCase cases[] = {
        {R"({"data":[{"mkey":"b","mvalues":"1"},{"mkey":"a","mvalues":"2"}]})", {{"b", "1"}, {"a", "2"}}, ""},
        {R"({"anything":[{"mkey":"k","mvalues":"v","extra":1}],"ignored":5})", {{"k", "v"}}, ""},
        {R"([[{"mkey":"k","mvalues":"v"}]])", {{"k", "v"}}, ""},
        {R"({"data":{"r1":{"mkey":"k","mvalues":"v"},"r0":{"mkey":"j","mvalues":"w"}}})", {{"k", "v"}, {"j", "w"}}, ""},
        {R"({"data":[{"mkey":"Ratenum","mvalues":3},{"mkey":"AddDelay_lc","mvalues":1.5}]})",
         {{"Ratenum", "3"}, {"AddDelay_lc", "1.5"}},
         ""},
        {R"({"data":[]})", {}, ""},
        {"not json", {}, "not valid JSON"},
        {"{}", {}, "top level"},
        {"\"text\"", {}, "top level"},
        {R"({"data":"rows"})", {}, "list of rows"},
        {R"({"data":[{"mvalues":"v"}]})", {}, "rows[0].mkey"},
        {R"({"data":[{"mkey":"k","mvalues":"v"},{"mkey":"k2"}]})", {}, "rows[1].mvalues"},
        {R"({"data":[{"mkey":"k","mvalues":null}]})", {}, "rows[0].mvalues"},
        {R"({"data":[{"mkey":"","mvalues":"v"}]})", {}, "rows[0].mkey"},
        {R"({"data":[7]})", {}, "rows[0] must be an object"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.json);
        RowsOrError result = ParseDocument(c.json);
        if (*c.error) {
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
            EXPECT_TRUE(result.rows.empty());
        } else {
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.rows, c.rows);
        }
    }
}

TEST(ParseAdminRows, WantsStringsOnly) {
    auto parse = [](const char* json) { return ParseAdminRows(nlohmann::ordered_json::parse(json)); };
    EXPECT_EQ(parse(R"([{"mkey":"k","mvalues":"3"}])").rows, (Rows{{"k", "3"}}));
    EXPECT_NE(parse(R"([{"mkey":"k","mvalues":3}])").error.find("rows[0].mvalues must be a string"), std::string::npos);
    EXPECT_NE(parse(R"({"mkey":"k"})").error.find("must be an array"), std::string::npos);
}

TEST(RenderBody, ServesTheRowListContract) {
    EXPECT_EQ(RenderBody({{"needMenuAd", "yes"}, {"Ratenum", "3"}}),
              R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"Ratenum","mvalues":"3"}]})");
    EXPECT_EQ(RenderBody({}), R"({"data":[]})");
}

TEST(RenderBody, KeepsQuotesUnicodeAndUnderscoresAsStored) {
    Rows rows = {{"quote\"key", "say \"hi\" \\ back"},
                 {"ключ_🎲", "значение_A_I_U"},
                 {"tag", "</script><script>alert(1)</script>"},
                 {"ctl", std::string("tab\tnew\nline\x01", 14)}};
    RowsOrError back = ParseDocument(RenderBody(rows));
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.rows, rows);
    // UTF-8 goes out as UTF-8, not as \u escapes.
    EXPECT_NE(RenderBody(rows).find("ключ_🎲"), std::string::npos);
}

TEST(EntityTag, FollowsTheContentOnly) {
    std::string a = RenderBody({{"k", "v"}});
    std::string b = RenderBody({{"k", "w"}});
    EXPECT_EQ(EntityTag(a), EntityTag(std::string(a)));
    EXPECT_NE(EntityTag(a), EntityTag(b));
    EXPECT_EQ(EntityTag(a).front(), '"');
    EXPECT_EQ(EntityTag(a).back(), '"');
}

TEST(IsValidName, AllowsOnlyLettersDigitsDashUnderscore) {
    EXPECT_TRUE(IsValidName("AKfycbx-_09"));
    EXPECT_TRUE(IsValidName(std::string(512, 'a')));
    for (const std::string& bad : {std::string(), std::string(513, 'a'), std::string(".."), std::string("a/b"),
                                   std::string("a\0b", 3), std::string("a b"), std::string("ä"), std::string("a.b")})
        EXPECT_FALSE(IsValidName(bad)) << bad;
}

}  // namespace
}  // namespace pellavine::config_server
