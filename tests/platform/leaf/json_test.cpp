/*
 * Checks the JSON parser for what it keeps (member order, duplicate names, numbers as written),
 * what it decodes and what it must refuse. Small documents are read through the accessors
 * directly. A corpus of test files is then run through it, and the accepted trees are compared
 * with those of nlohmann::json. Failures must return no value and leave an error text, which for
 * syntax errors names the byte position.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "platform/json/json.h"

namespace pv {
namespace {

JsonValue ParseOk(std::string_view text) {
    std::string error;
    std::optional<JsonValue> value = ParseJson(text, &error);
    EXPECT_TRUE(value) << text << ": " << error;
    // The failed expectation does not stop the test, so a default value is returned and the
    // caller's accessors still have something to work on.
    return value ? std::move(*value) : JsonValue{};
}

// Depth 2 with brackets gives [[0]]; the innermost 0 is a number and adds no level of its own.
std::string Nested(int depth, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "0";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// Access by position sees both members named "b", while find by name gives the later one.
TEST(Json, ObjectMembersKeepDocumentOrderAndDuplicates) {
    const JsonValue doc = ParseOk(R"({"b": 1, "a": [true, null, "x"], "b": 3, "c": {}})");
    ASSERT_TRUE(doc.IsObject());
    ASSERT_EQ(doc.size(), 4u);
    EXPECT_EQ(doc.key(0), "b");
    EXPECT_EQ(doc.key(1), "a");
    EXPECT_EQ(doc.key(2), "b");
    EXPECT_EQ(doc.key(3), "c");
    EXPECT_EQ(doc.at(0).NumberText(), "1");
    EXPECT_EQ(doc.at(2).NumberText(), "3");
    ASSERT_NE(doc.find("b"), nullptr);
    EXPECT_EQ(doc.find("b")->NumberText(), "3");  // last duplicate wins by name
    EXPECT_EQ(doc.find("missing"), nullptr);

    const JsonValue& array = doc.at(1);
    ASSERT_TRUE(array.IsArray());
    ASSERT_EQ(array.size(), 3u);
    EXPECT_TRUE(array.at(0).AsBool());
    EXPECT_TRUE(array.at(1).IsNull());
    EXPECT_EQ(array.at(2).AsString(), "x");
    EXPECT_TRUE(doc.at(3).IsObject());
    EXPECT_EQ(doc.at(3).size(), 0u);
}

// Wrong access gives null, empty text, false or size 0 instead of failing, so a caller can chain
// calls and check the end result. The array has two elements, which makes index 2 the first one
// past the end.
TEST(Json, WrongKindAndOutOfRangeAccessGiveEmptyResults) {
    const JsonValue doc = ParseOk(R"(["text", 5])");
    EXPECT_TRUE(doc.at(2).IsNull());
    EXPECT_EQ(doc.key(0), "");  // arrays have no names
    EXPECT_EQ(doc.find("text"), nullptr);
    EXPECT_EQ(doc.at(0).NumberText(), "");
    EXPECT_EQ(doc.at(1).AsString(), "");
    EXPECT_FALSE(doc.at(0).AsBool());
    EXPECT_EQ(doc.at(0).size(), 0u);
}

TEST(Json, ScalarsKeepTheirWrittenForm) {
    // Blanks around a number are dropped, but its spelling stays. The 30-digit value would not fit
    // 64 bits, and 0.50 would lose its zero if it were converted and printed again.
    const std::vector<std::pair<std::string, std::string>> numbers = {
        {"30", "30"},
        {"0.50", "0.50"},
        {"1e3", "1e3"},
        {"-0", "-0"},
        {" 1E+2 ", "1E+2"},
        {"-12.5e-3", "-12.5e-3"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const auto& [text, written] : numbers) {
        const JsonValue v = ParseOk(text);
        EXPECT_TRUE(v.IsNumber()) << text;
        EXPECT_EQ(v.NumberText(), written);
    }
    // Escapes come out as UTF-8. For the first pair, D83D gives 0x3D and DE00 gives 0x200, so the
    // code point is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The string with a NUL needs its
    // length spelled out, as the constructor would otherwise stop at the NUL.
    const std::vector<std::pair<std::string, std::string>> strings = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // surrogate pair
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},  // highest code point
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {"\"raw \xE2\x9C\x93\"", "raw \xE2\x9C\x93"},
    };
    for (const auto& [text, decoded] : strings) EXPECT_EQ(ParseOk(text).AsString(), decoded) << text;
    EXPECT_TRUE(ParseOk("true").AsBool());
    EXPECT_FALSE(ParseOk("false").AsBool());
    EXPECT_TRUE(ParseOk("false").IsBool());
    EXPECT_TRUE(ParseOk(" null ").IsNull());
}

TEST(Json, NestingLimit) {
    // Arrays and objects are both tried, since each must count towards the limit: kMaxJsonDepth
    // levels pass and one more fails.
    for (auto [open, close] : {std::pair{"[", "]"}, {"{\"k\":", "}"}}) {
        EXPECT_TRUE(ParseJson(Nested(kMaxJsonDepth, open, close), nullptr)) << open;
        test::LogCapture log;
        std::string error;
        EXPECT_FALSE(ParseJson(Nested(kMaxJsonDepth + 1, open, close), &error)) << open;
        EXPECT_NE(error.find("too deep"), std::string::npos) << error;
        EXPECT_TRUE(log.HasError("JSON: "));
    }
    // Far past the limit: must fail without exhausting the stack.
    EXPECT_FALSE(ParseJson(std::string(1'000'000, '['), nullptr));
}

TEST(Json, RejectsWhatRfc8259Forbids) {
    // Raw literals hand the parser a backslash escape; the ordinary ones with \x hand it the bytes
    // themselves. Those bytes are broken UTF-8: an overlong form, an encoded surrogate, a sequence
    // cut short, and bytes that cannot start a character. The last entry gives its length so that
    // the trailing NUL belongs to the text.
    const std::vector<std::string> bad = {
        "",
        "  ",
        "[1,]",
        R"({"a":1,})",
        "[1 2]",
        R"({"a" 1})",
        R"({a:1})",
        "{'a':1}",
        "01",
        "-01",
        "+1",
        ".5",
        "1.",
        "1e",
        "1e+",
        "-",
        "0x10",
        "NaN",
        "Infinity",
        "-Infinity",
        "tru",
        "nul",
        "// c\n1",
        "/* c */1",
        "1 2",
        "[1]]",
        "\"unterminated",
        "\"tab\there\"",
        "\"line\nbreak\"",
        R"("\x")",
        R"("\u12")",
        R"("\u12G4")",
        R"("\ud800")",
        R"("\udc00")",
        R"("\ud800\u0041")",
        R"("\ud800x")",
        "\"\xC0\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xE2\x82\"",
        "\"\xFF\"",
        "\"\x80\"",
        "\xEF\xBB\xBF{}",
        std::string("[1]\0", 4),
    };
    for (const std::string& text : bad) {
        std::string error;
        EXPECT_FALSE(ParseJson(text, &error)) << text;
        EXPECT_NE(error.find("at byte"), std::string::npos) << text << ": " << error;
    }
}

// Same content as a tree read by an independent parser (which merges duplicate names, last wins).
::testing::AssertionResult SameAs(const JsonValue& ours, const nlohmann::json& theirs, const std::string& where) {
    using K = JsonKind;
    auto differ = [&](const char* what) { return ::testing::AssertionFailure() << what << " at " << where; };
    switch (ours.kind()) {
        case K::Null: return theirs.is_null() ? ::testing::AssertionSuccess() : differ("null");
        case K::Bool:
            return theirs.is_boolean() && theirs.get<bool>() == ours.AsBool() ? ::testing::AssertionSuccess()
                                                                              : differ("bool");
        // The kind alone is compared, because one side keeps the number's text and the other a
        // converted value.
        case K::Number: return theirs.is_number() ? ::testing::AssertionSuccess() : differ("number");
        case K::String:
            return theirs.is_string() && theirs.get<std::string>() == ours.AsString() ? ::testing::AssertionSuccess()
                                                                                      : differ("string");
        case K::Array:
            if (!theirs.is_array() || theirs.size() != ours.size()) return differ("array");
            // `where` grows with each level, so a mismatch is reported with its path, such as
            // name[1].a.
            for (size_t i = 0; i < ours.size(); ++i)
                if (auto r = SameAs(ours.at(i), theirs[i], where + "[" + std::to_string(i) + "]"); !r) return r;
            return ::testing::AssertionSuccess();
        case K::Object:
            if (!theirs.is_object()) return differ("object");
            // Sizes are not compared: {"a":1,"a":2} has two members here and one in the other
            // tree. Looking up by name picks the last duplicate on both sides, and find cannot
            // return null for a name that key(i) has just given.
            for (size_t i = 0; i < ours.size(); ++i) {
                const std::string& name = ours.key(i);
                if (!theirs.contains(name)) return differ("member");
                if (auto r = SameAs(*ours.find(name), theirs.at(name), where + "." + name); !r) return r;
            }
            return ::testing::AssertionSuccess();
    }
    return differ("kind");
}

TEST(Json, PublicTestSuiteCorpus) {
    const std::filesystem::path dir = std::filesystem::path(PV_JSON_CORPUS_DIR) / "test_parsing";
    // Without the corpus the test is skipped, not failed.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    test::LogCapture quiet;  // the n_ files log an error line each
    int accepted = 0, rejected = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        std::string error;
        const std::optional<JsonValue> value = ParseJson(text, &error);
        if (name.starts_with("y_")) {
            ++accepted;
            EXPECT_TRUE(value) << name << ": " << error;
            // The final false turns exceptions off, so a text that nlohmann refuses comes back as
            // discarded. There is then no tree to compare with, and our acceptance alone is
            // checked.
            const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, false);
            if (value && !theirs.is_discarded()) { EXPECT_TRUE(SameAs(*value, theirs, name)); }
        } else if (name.starts_with("n_")) {
            ++rejected;
            EXPECT_FALSE(value) << name << " was accepted";
            EXPECT_FALSE(error.empty()) << name;
        }
        // i_ files may go either way; reaching the next file is the check.
    }
    // Guards against a partly filled or wrong folder, where the loop would pass with little or
    // nothing tested.
    EXPECT_GT(accepted, 50);
    EXPECT_GT(rejected, 150);
}

}  // namespace
}  // namespace pv
