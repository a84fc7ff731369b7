// What boardctl accepts and shows for a descriptor, and how it quotes user text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/boardctl/format.h"
#include "tools/boardctl/voltages.h"

namespace {

// Checks the helpers that boardctl uses to show a descriptor, judge and parse a value, describe
// the result of a set and quote user text. Descriptors, list buffers and call logs are written out
// by hand as plain data, so the tests need no board and share just these option names and the
// Numeric builder. A value is an index: the figure shown for a numeric item is the minimum plus
// index times step, and an option list may have gaps, here at 2 and 4. Most tests walk a table of
// cases, and a failure prints the row's name or text.
const char *const kOcModes[] = {"Auto", "Manual", nullptr, "Profile", nullptr, "Memory EPP"};

// The id stays the same for these items, so differences in the expected text come from minimum,
// step and count alone. Valid indexes run from 0 to count - 1.
ITEM_DESCRIPTOR Numeric(uint32_t minValue, uint32_t step, uint32_t count) {
    return ITEM_DESCRIPTOR{0x0E010025, "N", 0, 0, minValue, step, count, nullptr, 0, 0};
}

// The minimum is read as a signed 24-bit number: 0xFFFC19 - 0x1000000 = -999, so index 1998 means
// 999. With 0xFE in the top byte the low 24 bits still hold the number: 0x0186A0 is 100000, and
// 100000 + 160 * 500 = 180000. A refusal names the index range, not the scaled one.
TEST(BoardctlFormat, ValuesAreIndexesOrOfferedOptions) {
    struct Case {
        const char *name;
        ITEM_DESCRIPTOR d;
        const char *range;
        const char *valid;  // what a refusal names
        // For the numeric rows these are neighbours, count - 1 and count. For the option list they
        // are 5, the last name, and 2, a null entry inside the range.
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
        // Has to come after a refused value, because the text compared is the one that the call
        // with firstBad left in `valid`.
        EXPECT_EQ(valid, c.valid) << c.name;
        EXPECT_FALSE(boardctl::IsValidValue(c.d, 0xFFFFFFFF, valid)) << c.name;
    }
    std::string valid;
    EXPECT_TRUE(boardctl::IsValidValue(Numeric(0, 0, 0), 0xFFFFFFFF, valid)) << "no count: no range to check";
    EXPECT_EQ(boardctl::ValueName(cases[3].d, 3), "Profile");
    // Entry 2 of the option names is null, so the number itself is shown.
    EXPECT_EQ(boardctl::ValueName(cases[3].d, 2), "2");
}

// A variable write maps memory and writes the SMI port itself, so with variableWritten set those
// two calls are no sign of hardware being reached. A write to another port, such as 0xF040, counts
// even then. Without a variable write a mapping counts, while a port read does not.
TEST(BoardctlFormat, ASetSaysWhatItReached) {
    const std::string smi = "SetPortVal(port=0xB2, value=0x90, size=1) -> 1";
    const std::string map = "MapPhysToLin(phys=0x7FFF0000, length=0x10000, handle=3) -> mapped";
    struct Case {
        const char *name;
        std::vector<std::string> calls;
        bool variableWritten, reached;
    } cases[] = {
        {"nothing", {}, false, false},
        {"a variable write", {map, smi}, true, false},
        {"a port write", {"SetPortVal(port=0xF040, value=0x1, size=1) -> 1", smi}, true, true},
        {"an MSR write", {"HWIO_WriteMSR(index=0x150, value=0x8000001100000000) -> 1"}, false, true},
        {"memory-mapped registers", {map}, false, true},
        {"reads only", {"GetPortVal(port=0x1800, value=0x200000, size=4) -> 1"}, false, false},
    };
    for (const Case &c : cases) EXPECT_EQ(boardctl::ReachedHardware(c.calls, 0xB2, c.variableWritten), c.reached) << c.name;
    EXPECT_TRUE(boardctl::ReachedHardware({smi}, 0xB3, false)) << "0xB2 is a plain port when the SMI port is 0xB3";

    // The flags after the status say whether storing was asked for, whether something was stored
    // and whether hardware was reached. When the last two are false, the first one decides between
    // the hint to add --store and "nothing stored".
    EXPECT_EQ(boardctl::SetOutcome(STS_SUCCESS, true, true, true), "stored and applied");
    EXPECT_EQ(boardctl::SetOutcome(STS_SUCCESS, false, false, true), "applied");
    EXPECT_EQ(boardctl::SetOutcome(STS_SUCCESS, false, false, false), "accepted, not stored: add --store");
    EXPECT_EQ(boardctl::SetOutcome(STS_SUCCESS, true, false, false), "accepted, nothing stored");
    EXPECT_EQ(boardctl::SetOutcome(STS_NOT_IMPLEMENTED, true, false, false), "read-only");
    EXPECT_EQ(boardctl::SetOutcome(STS_NO_ANSWER, true, false, false), "no answer");
}

TEST(BoardctlFormat, VoltagesShowInVolts) {
    // This minimum counts in units of 10 microvolts: index 45 is 100000 + 45 * 500 = 122500, or
    // 1.225 V. The next descriptor counts in millivolts: 600 + 120 * 5 = 1200, or 1.200 V.
    const ITEM_DESCRIPTOR dram{0x03020015, "DRAM Voltage", 0, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0};
    const ITEM_DESCRIPTOR vid{0x03020012, "CPU Core Voltage", 0, 0, 600, 5, 221, nullptr, 0, 0};
    // Has the id and name of the item above, so the other fields must mark it as an offset. The
    // minimum is -635 mV, which puts zero at index 127 (-635 + 127 * 5) and +5 mV at index 128.
    const ITEM_DESCRIPTOR offset{0x03020012, "CPU Core Voltage", 0, 127, 0x00FFFD85, 5, 255, nullptr, 0, 0};
    EXPECT_EQ(boardctl::VoltsText(dram, 45), "1.225 V");
    EXPECT_EQ(boardctl::RangeText(dram), "0..160 (1.000 V .. 1.800 V)");
    EXPECT_EQ(boardctl::VoltsText(vid, 120), "1.200 V");
    EXPECT_EQ(boardctl::VoltsText(offset, 0), "offset -0.635 V");
    EXPECT_EQ(boardctl::VoltsText(offset, 128), "offset +0.005 V");
    ITEM_STATUS st{};
    st.code = STS_SUCCESS;
    st.value = 35;
    EXPECT_EQ(boardctl::ValueText(dram, st), "35 (0x23) = 1.175 V");
}

TEST(BoardctlFormat, ListFieldsAreShownAndSetByName) {
    // Three records of seven words, closed by 0xFFFFFFFF. A record starts with its key and current
    // index and ends with minimum, step and count.
    uint32_t list[22] = {0, 974, 0x08000000, 0, 0x00FFFC19, 1, 1999, 1, 950, 0x08000000, 750,
                         250, 1, 1671, 2, 1, 0x08000000, 0, 0, 1, 2, 0xFFFFFFFF};
    ITEM_STATUS st{};
    st.code = STS_SUCCESS;
    st.buffer = list;
    // The size is in bytes, 88 for these 22 words.
    st.bufferSize = sizeof list;
    const auto fields = boardctl::ListFields(st);
    ASSERT_EQ(fields.size(), 3u);
    // The millivolts come from minimum plus index: -999 + 974 = -25 and 250 + 950 = 1200.
    EXPECT_EQ(boardctl::ListText(fields), "offset 974 (-25 mV), target 950 (1200 mV), mode 1 (override)");
    // A value with mV is turned back into an index: 1200 - 250 = 950. 0mV is a case of its own
    // that gives index 0, while 100mV lies below the minimum of 250 and is refused. Offset 1999 is
    // one past the last index, and mode takes no mV. In refused rows key and index are not
    // compared.
    struct Case {
        const char *text;
        bool ok;
        uint32_t key, index;
    } cases[] = {
        {"target=950", true, 1, 950},   {"target=1200mV", true, 1, 950}, {"target=0mV", true, 1, 0},
        {"offset=-25mV", true, 0, 974}, {"offset=1998", true, 0, 1998},  {"offset=1999", false, 0, 0},
        {"mode=1", true, 2, 1},         {"mode=2", false, 0, 0},         {"mode=1mV", false, 0, 0},
        {"volts=1", false, 0, 0},       {"target", false, 0, 0},         {"target=12x", false, 0, 0},
        {"target=100mV", false, 0, 0},
    };
    for (const Case &c : cases) {
        std::string error;
        auto pair = boardctl::ParseFieldAssignment(fields, c.text, false, error);
        EXPECT_EQ(pair.has_value(), c.ok) << c.text << ": " << error;
        // The expectation above does not stop the test, so `pair` may be empty here and must be
        // checked before it is dereferenced.
        if (pair && c.ok) {
            EXPECT_EQ(*pair, std::make_pair(c.key, c.index)) << c.text;
        }
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(BoardctlFormat, QuotesAtMostEightyCharacters) {
    EXPECT_EQ(boardctl::Quote(std::string(80, 'x')), "'" + std::string(80, 'x') + "'");
    EXPECT_EQ(boardctl::Quote(std::string(81, 'x')), "'" + std::string(80, 'x') + "...'");
    std::string e;
    // Builds 81 two-byte characters, 162 bytes. The expected cut at byte 160 keeps 80 whole
    // characters; a limit counted in bytes would keep 40.
    for (int i = 0; i < 81; ++i) e += "\xC3\xA9";
    EXPECT_EQ(boardctl::Quote(e), "'" + e.substr(0, 160) + "...'") << "characters, not bytes";
    // The newline and the escape character are each replaced by one question mark.
    EXPECT_EQ(boardctl::Quote("a\nb\x1b"), "'a?b?'");
}

// The refused sequences are well-formed at first sight: C0 AF would spell "/" in two bytes where
// one is enough, ED A0 80 would be U+D800 and F4 90 80 80 would be U+110000, just past the limit.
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
