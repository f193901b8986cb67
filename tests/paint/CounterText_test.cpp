/*
 * Pins down the text FormatCounter gives for a number: a table of values and expected strings run
 * through one parameterized test, then separate checks for other separators and for values that
 * are not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "paint/CounterText.h"

namespace {

struct TextCase {
    double value;
    const char* text;
};

// Shows the expected text as the parameter in GoogleTest's output.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.text;
}

class CounterTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(CounterTextTest, Reads) {
    EXPECT_EQ(FormatCounter(GetParam().value), GetParam().text);
}

// For the ties, 0.03125 x 10000 = 312.5 goes up to 313. With nine integer digits only three places
// remain significant, so 123456789.123456 ends in .1230. A negative value that rounds to zero
// loses its minus sign.
INSTANTIATE_TEST_SUITE_P(
    Values, CounterTextTest,
    ::testing::Values(
        TextCase{0.0, "0.0000"}, TextCase{3.375, "3.3750"}, TextCase{2.0, "2.0000"},
        TextCase{static_cast<double>(4.0f / 9.0f), "0.4444"},
        TextCase{static_cast<double>(26444.783203125f), "26444.7832"},
        // Exact ties go away from zero (printf would round these to even).
        TextCase{0.03125, "0.0313"}, TextCase{1.15625, "1.1563"}, TextCase{0.28125, "0.2813"},
        TextCase{-0.03125, "-0.0313"},
        // Not ties: the binary value decides (0.00005 is a little above).
        TextCase{0.00005, "0.0001"}, TextCase{0.1 + 0.2, "0.3000"},
        TextCase{static_cast<double>(0.00004999f), "0.0000"}, TextCase{0.99996, "1.0000"},
        TextCase{9.99995, "10.0000"}, TextCase{-2.5, "-2.5000"}, TextCase{-0.00001, "0.0000"},
        TextCase{-0.0, "0.0000"}, TextCase{25000000.0, "25000000.0000"},
        // Twelve significant digits at most; the places beyond show zeros.
        TextCase{12345678.123456, "12345678.1235"}, TextCase{123456789.123456, "123456789.1230"},
        TextCase{1234567890.12345, "1234567890.1200"}, TextCase{12345678901.55, "12345678901.5000"},
        TextCase{123456789012.5, "123456789013.0000"},
        // Beyond twelve integer digits: scientific form.
        TextCase{999999999999.5, "1E12"}, TextCase{1e15, "1E15"},
        TextCase{123456789012345.0, "1.23456789012E14"},
        TextCase{-1234567890123456.0, "-1.23456789012E15"}, TextCase{1999999999999.6, "2E12"},
        TextCase{std::numeric_limits<double>::max(), "1.79769313486E308"},
        TextCase{std::numeric_limits<double>::denorm_min(), "0.0000"}));

TEST(CounterText, UsesTheGivenSeparator) {
    EXPECT_EQ(FormatCounter(3.375, ","), "3,3750");
    // The literal is split because a hex escape takes in all hex digits that follow; unsplit, the
    // 5000 would become part of \xB7. The separator itself is two bytes long.
    EXPECT_EQ(FormatCounter(-0.5, "\xC2\xB7"), "-0\xC2\xB7"
                                               "5000");
    // The separator also applies in scientific form.
    EXPECT_EQ(FormatCounter(1.5e13, ","), "1,5E13");
}

TEST(CounterText, NotANumberAndInfinity) {
    EXPECT_EQ(FormatCounter(std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(FormatCounter(std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(FormatCounter(-std::numeric_limits<double>::infinity()), "-INF");
}

} // namespace
