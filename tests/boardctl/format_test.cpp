// What boardctl accepts and shows for a descriptor, and how it quotes user text.
#include <gtest/gtest.h>

#include <string>

#include "tools/boardctl/format.h"

namespace {

const char *const kOcModes[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};

ITEM_DESCRIPTOR Numeric(uint32_t minValue, uint32_t step, uint32_t count) {
    return ITEM_DESCRIPTOR{0x03020012, "V", 0, 0, minValue, step, count, nullptr, 0, 0};
}

TEST(BoardctlFormat, ValuesAreIndexesOrOfferedOptions) {
    struct Case {
        const char *name;
        ITEM_DESCRIPTOR d;
        const char *range;
        const char *valid;  // what a refusal names
        uint32_t lastGood, firstBad;
    } cases[] = {
        {"switch", Numeric(0, 1, 2), "0..1 step 1", "0..1 step 1", 1, 2},
        {"24-bit negative minimum", Numeric(0x00FFFC19, 1, 1999), "0..1998 (index: -999..999 step 1)",
         "0..1998 step 1", 1998, 1999},
        {"separate top byte", Numeric(0xFE0186A0, 500, 161), "0..160 (index: 100000..180000 step 500)",
         "0..160 step 1", 160, 161},
        {"options not offered", ITEM_DESCRIPTOR{0x09080000, "Zento Overclocking", 0, 0, 0, 0, 6, kOcModes, 0, 0},
         "0=Auto, 1=Manual, 3=Profile, 5=Memory EPP", "Auto, Manual, Profile, Memory EPP", 5, 2},
    };
    for (const Case &c : cases) {
        std::string valid;
        EXPECT_EQ(boardctl::RangeText(c.d), c.range) << c.name;
        EXPECT_TRUE(boardctl::IsValidValue(c.d, c.lastGood, valid)) << c.name;
        EXPECT_FALSE(boardctl::IsValidValue(c.d, c.firstBad, valid)) << c.name;
        EXPECT_EQ(valid, c.valid) << c.name;
        EXPECT_FALSE(boardctl::IsValidValue(c.d, 0xFFFFFFFF, valid)) << c.name;
    }
    std::string valid;
    EXPECT_TRUE(boardctl::IsValidValue(Numeric(0, 0, 0), 0xFFFFFFFF, valid)) << "no count: no range to check";
    EXPECT_EQ(boardctl::ValueName(cases[3].d, 3), "Profile");
    EXPECT_EQ(boardctl::ValueName(cases[3].d, 2), "2");
}

TEST(BoardctlFormat, QuotesAtMostEightyCharacters) {
    EXPECT_EQ(boardctl::Quote(std::string(80, 'x')), "'" + std::string(80, 'x') + "'");
    EXPECT_EQ(boardctl::Quote(std::string(81, 'x')), "'" + std::string(80, 'x') + "...'");
    std::string e;
    for (int i = 0; i < 81; ++i) e += "\xC3\xA9";
    EXPECT_EQ(boardctl::Quote(e), "'" + e.substr(0, 160) + "...'") << "characters, not bytes";
    EXPECT_EQ(boardctl::Quote("a\nb\x1b"), "'a?b?'");
}

TEST(BoardctlFormat, RecognisesUtf8) {
    struct Case {
        const char *text;
        bool utf8;
    } cases[] = {
        {"", true},
        {"Fast Boot", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},
        {"caf\xE9", false},           // Latin-1
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xFF\xFE", false},
    };
    for (const Case &c : cases) EXPECT_EQ(boardctl::IsUtf8(c.text), c.utf8) << c.text;
}

}  // namespace
