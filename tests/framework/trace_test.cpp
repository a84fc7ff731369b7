/*
 * Pins the exact text TraceFormat returns. Formats that take at most one integer are table rows,
 * each run as its own test; the plain tests after them cover string arguments, a null format, the
 * cut at 127 characters and where the result is stored. Formatted results share one static buffer,
 * so a pointer kept from an earlier call shows the text of the latest one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "itembridge/framework/trace.h"

namespace {

struct Case {
    const char *name;
    const char *format;
    // Signed rows pass the bit pattern and %d reads it back as signed: -5 goes in as 0xFFFFFFFB
    // and prints as -5.
    uint32_t arg;
    const char *expected;
};

// The width counts digits only and the sign comes before the fill, so %5d of -42 gives a sign,
// three blanks and two digits: six characters.
const Case kCases[] = {
    {"hex_width8_zero_fill", "%08X", 0x000600A0, "000600A0"},
    {"hex_upper", "%X", 255, "FF"},
    {"hex_zero", "%X", 0, "0"},
    {"width_never_truncates", "%2X", 0x1234, "1234"},
    {"lower_x_prints_upper", "%x", 0xFFFFFFFF, "FFFFFFFF"},
    {"negative_blank_fill_after_sign", "%5d", static_cast<uint32_t>(-42), "-   42"},
    {"negative_zero_fill_after_sign", "%05d", static_cast<uint32_t>(-5), "-00005"},
    {"negative_plain", "%d", static_cast<uint32_t>(-5), "-5"},
    {"most_negative", "%d", 0x80000000u, "-2147483648"},
    {"unsigned", "%u", 0xFFFFFFFF, "4294967295"},
    {"unsigned_width_blank", "%4u", 7, "   7"},
    {"char_low_byte", "[%c]", 0x1241, "[A]"},
    {"char_ignores_width", "%5c", 'z', "z"},
    {"percent", "100%%", 0, "100%"},
    {"unknown_conversion_takes_no_argument", "%q%X", 0xAB, "AB"},
    {"ends_in_percent", "abc%", 1, "abc"},
    {"ends_in_flags_and_width", "abc%08", 1, "abc"},
    {"line_feed_becomes_crlf", "a\nb", 0, "a\r\nb"},
    {"carriage_return_dropped", "a\r\nb", 0, "a\r\nb"},
    {"registration_line", "to initialize item %08X\n", 0x000600A0, "to initialize item 000600A0\r\n"},
};

class TraceFormatCases : public ::testing::TestWithParam<Case> {};

TEST_P(TraceFormatCases, FormatsExactly) {
    const Case &c = GetParam();
    EXPECT_STREQ(TraceFormat(c.format, c.arg), c.expected);
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, TraceFormatCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TraceFormat, StringsAndNullString) {
    EXPECT_STREQ(TraceFormat("%s=%d", "x", 3), "x=3");
    EXPECT_STREQ(TraceFormat("[%s]", static_cast<const char *>(nullptr)), "[(null)]");
    EXPECT_STREQ(TraceFormat("%5s|", "ab"), "ab|");
}

TEST(TraceFormat, NullFormatKeepsBuffer) {
    const char *buffer = TraceFormat("kept %u", 7u);
    const char *r = TraceFormat(nullptr);
    EXPECT_STREQ(r, "Null");
    EXPECT_NE(r, buffer);
    EXPECT_STREQ(buffer, "kept 7");
}

TEST(TraceFormat, LongLinesAreCutAt127Characters) {
    std::string longFormat(200, 'x');
    const char *r = TraceFormat(longFormat.c_str());
    EXPECT_EQ(std::strlen(r), 127u);
    // A line end that does not fit loses its second half too, never the terminator.
    std::string nearEnd(126, 'y');
    // The line feed grows to two characters, 126 + 2 = 128, so only the carriage return fits, at
    // index 126.
    nearEnd += "\n";
    r = TraceFormat(nearEnd.c_str());
    EXPECT_EQ(std::strlen(r), 127u);
    EXPECT_EQ(r[126], '\r');
    // Number conversions at the end are cut too.
    std::string numbers(125, 'z');
    // After 125 characters two places are left, so two of the eight digits remain.
    numbers += "%08X";
    r = TraceFormat(numbers.c_str(), 0x12345678u);
    EXPECT_EQ(std::string(r), std::string(125, 'z') + "12");
    // A field width far beyond the buffer fills it and stops.
    EXPECT_EQ(std::string(TraceFormat("%04000000000u", 5u)), std::string(127, '0'));
}

TEST(TraceFormat, ReusesOneStaticBuffer) {
    const char *a = TraceFormat("a");
    const char *b = TraceFormat("b");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "b");
}

}  // namespace
