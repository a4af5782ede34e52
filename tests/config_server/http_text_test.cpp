// The small HTTP text readers: form and query values, header lists, Bearer
// credentials and cookies.
#include "http_text.h"

#include <gtest/gtest.h>

namespace pellavine::config_server {
namespace {

// Matching covers the whole decoded name, so neither tokens nor atoken answers to token, and the
// first of several equal names wins.
TEST(FormValue, DecodesNamesAndValuesAsFormsEncodeThem) {
    struct Case {
        const char* encoded;
        const char* name;
        bool found;
        const char* value;
    } cases[] = {
        {"a=1&b=x%20y", "b", true, "x y"},
        {"token=p%2Bq%26r%3Ds%25", "token", true, "p+q&r=s%"},
        {"token=two+words", "token", true, "two words"},
        {"t%6Fken=named", "token", true, "named"},          // the name is decoded too
        {"tok%65n=%C3%BCml", "token", true, "\xC3\xBCml"},  // bytes, as sent
        {"token=100%", "token", true, "100%"},              // a '%' without two hex digits stays
        {"token=%zz%4", "token", true, "%zz%4"},
        {"token=%4a%4A", "token", true, "JJ"},
        {"token", "token", true, ""},
        {"token=", "token", true, ""},
        {"x=1&token=first&token=second", "token", true, "first"},
        {"tokens=1&atoken=2", "token", false, ""},
        {"", "token", false, ""},
        {"&&token=after&", "token", true, "after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        // Starts non-empty so that "token=" and a bare "token" pass only if the call clears what
        // was there.
        std::string value = "left over";
        EXPECT_EQ(FormValue(c.encoded, c.name, value), c.found);
        // The table makes no demand on the value after a miss.
        if (c.found) EXPECT_EQ(value, c.value);
    }
}

TEST(HttpText, ListsBearerCredentialsAndCookies) {
    int seen = 0;
    // Items arrive trimmed of spaces and tabs but with their quotes. The first is refused and the
    // second accepted, so the counter ends at 2.
    EXPECT_TRUE(AnyListItem(" \"a\" ,\t\"b\"", [&](std::string_view item) { return ++seen, item == "\"b\""; }));
    EXPECT_EQ(seen, 2);
    // An empty list has no items, so even a predicate that accepts everything yields false.
    EXPECT_FALSE(AnyListItem("", [](std::string_view) { return true; }));

    std::string_view credentials;
    EXPECT_TRUE(BearerCredentials("bEaReR   secret", credentials));
    EXPECT_EQ(credentials, "secret");
    // At least one space must follow the scheme name.
    EXPECT_FALSE(BearerCredentials("Bearersecret", credentials));
    EXPECT_FALSE(BearerCredentials("Basic secret", credentials));

    EXPECT_EQ(CookieValue("a=1; pellavine_admin=xyz; b=2", "pellavine_admin"), "xyz");
    // A name that merely ends in the wanted one does not match.
    EXPECT_EQ(CookieValue("xpellavine_admin=no", "pellavine_admin"), "");
    EXPECT_EQ(CookieValue("", "pellavine_admin"), "");
}

}  // namespace
}  // namespace pellavine::config_server
