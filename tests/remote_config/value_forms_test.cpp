// The settings' value forms: switches, lists kept with their empty pieces,
// and the strict number forms of "Ratenum" and the delays.
#include <gtest/gtest.h>

#include <cmath>

#include "remote_config/value_forms.h"

namespace pv {
namespace {

// The whole text has to match: another case, a trailing space or a longer text that merely begins
// with "yes" counts as off.
TEST(ValueForms, SwitchIsOnlyTheExactTextYes) {
    EXPECT_TRUE(IsOn(std::string("yes")));
    // A missing value and a present but empty text are separate inputs here, and both read as off.
    for (const SettingText& off : {SettingText{}, SettingText("Yes"), SettingText("yes "), SettingText(""),
                                   SettingText("yes_tm"), SettingText("null")})
        EXPECT_FALSE(IsOn(off)) << TextOf(off);
    // No value is not "null", and "" is not no value.
    EXPECT_FALSE(Holds(SettingText{}, "null"));
    EXPECT_FALSE(Holds(SettingText{}, ""));
    EXPECT_TRUE(Holds(SettingText(""), ""));
}

// A text with n underscores gives n + 1 pieces, so a piece's position stays meaningful even when
// its neighbours are empty.
TEST(ValueForms, SplittingKeepsEveryEmptyPiece) {
    using V = std::vector<std::string>;
    // "A_I_" has two underscores and so three pieces, the last one empty. "" has none and gives
    // one empty piece, while no value gives no pieces.
    const std::vector<std::pair<SettingText, V>> cases = {
        {std::string("A_I_U"), {"A", "I", "U"}},
        {std::string("A__U"), {"A", "", "U"}},
        {std::string("A_I_"), {"A", "I", ""}},
        {std::string("_"), {"", ""}},
        {std::string(""), {""}},
        {std::string("yes_"), {"yes", ""}},
        {std::nullopt, {}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(SplitPieces(text), pieces) << TextOf(text);
}

TEST(ValueForms, WholeNumbersAreASignAndDigitsWithin32Bits) {
    // The range is lopsided: -2147483648 parses but 2147483648 does not. The lowest value is
    // written as a subtraction because 2147483648 does not fit in an int literal.
    const std::vector<std::pair<const char*, std::optional<int32_t>>> cases = {
        {"3", 3},
        {"-3", -3},
        {"+3", 3},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"3a", std::nullopt},
        {"3.0", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    // The optionals are compared whole, so a rejected text cannot pass as 0. The quotes make stray
    // spaces visible in a failure.
    for (const auto& [text, want] : cases) EXPECT_EQ(ParseWholeNumber(text), want) << "'" << text << "'";
}

TEST(ValueForms, SecondsAreDecimalsWithinTheFloatRange) {
    // One digit on either side of the point is enough, but an exponent needs its own digits.
    // "1e39" exceeds the largest finite float, about 3.4e38, and gives no value instead of
    // infinity.
    const std::vector<std::pair<const char*, std::optional<float>>> cases = {
        {"20", 20.0f},
        {"1.5", 1.5f},
        {"0.1", 0.1f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"-2", -2.0f},
        {"+2", 2.0f},
        {"2e1", 20.0f},
        {"2.5E-1", 0.25f},
        {"0", 0.0f},
        {"1,5", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1e39", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1.5s", std::nullopt},
        {" 1", std::nullopt},
        {"+-1", std::nullopt},
    };
    // Equality is exact, so "0.1" must parse to the very float that the literal 0.1f denotes.
    for (const auto& [text, want] : cases) EXPECT_EQ(ParseSeconds(text), want) << "'" << text << "'";
}

}  // namespace
}  // namespace pv
