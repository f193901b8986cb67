/*
 * Runs StrToInt over a table of texts, each paired with the number it must give or with nullopt
 * where it must be refused. One parameterised body serves each row and chooses its branch by
 * whether the row holds a value. An accepted text is compared by result; a refused one must throw
 * a QuimbrelError of kind Value that quotes the text unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Convert.h"
#include "platform/Error.h"

namespace {

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char* name;
    std::string text;
    std::optional<int32_t> value; // nullopt: the conversion must refuse the text
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of Case;
// without it a failing row would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << c.name;
}

class StrToIntTest : public testing::TestWithParam<Case> {};

TEST_P(StrToIntTest, ConvertsOrRefuses) {
    const Case& c = GetParam();
    if (c.value) {
        EXPECT_EQ(StrToInt(c.text), *c.value) << "text '" << c.text << "'";
    } else {
        try {
            const int32_t got = StrToInt(c.text);
            // Records the failure without throwing, so the handler below is not entered.
            ADD_FAILURE() << "text '" << c.text << "' was accepted as " << got;
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Value);
            EXPECT_EQ(std::string(e.what()), "'" + c.text + "' is not a valid integer value");
        }
    }
}

// Decimal texts must lie in the signed 32-bit range, while hexadecimal ones give a 32-bit pattern:
// $80000000 is INT32_MIN and $FFFFFFFF is -1. Leading zeros do not count towards the eight digits.
const Case kCases[] = {
    // decimal
    {"plain", "20", 20},
    {"zero", "0", 0},
    {"leading_spaces", "   20", 20},
    {"plus_sign", "+7", 7},
    {"minus_sign", "-7", -7},
    {"minus_zero", "-0", 0},
    {"leading_zeros_stay_decimal", "0010", 10},
    {"many_leading_zeros", "-000000000000000000042", -42},
    {"max", "2147483647", 2147483647},
    {"min", "-2147483648", INT32_MIN},
    {"above_max", "2147483648", std::nullopt},
    {"below_min", "-2147483649", std::nullopt},
    {"huge_does_not_wrap", "99999999999999999999", std::nullopt},
    // hexadecimal
    {"dollar", "$14", 20},
    {"x_lower", "x14", 20},
    {"x_upper", "X14", 20},
    {"zero_x_lower", "0x14", 20},
    {"zero_x_upper", "0X14", 20},
    {"spaces_before_prefix", "  $14", 20},
    {"mixed_case_digits", "$aBcD", 0xABCD},
    {"hex_zero", "$0", 0},
    {"eight_digits_positive", "$7FFFFFFF", 2147483647},
    {"eight_digits_min", "$80000000", INT32_MIN},
    {"all_ones_is_minus_one", "$FFFFFFFF", -1},
    {"leading_zeros_not_significant", "0x0000000000FFFFFFFF", -1},
    {"nine_significant_digits", "$100000000", std::nullopt},
    {"lone_dollar", "$", std::nullopt},
    {"lone_x", "x", std::nullopt},
    {"lone_zero_x", "0x", std::nullopt},
    {"sign_before_dollar", "+$1", std::nullopt},
    {"minus_before_prefix", "-0x1", std::nullopt},
    {"bad_hex_digit", "$1G", std::nullopt},
    {"space_after_prefix", "$ 1", std::nullopt},
    {"double_prefix", "0x0x1", std::nullopt},
    // neither
    {"empty", "", std::nullopt},
    {"only_spaces", "   ", std::nullopt},
    {"lone_plus", "+", std::nullopt},
    {"lone_minus", "-", std::nullopt},
    {"double_sign", "--1", std::nullopt},
    {"leading_tab", "\t20", std::nullopt},
    {"trailing_space", "20 ", std::nullopt},
    {"inner_space", "2 0", std::nullopt},
    {"letters", "abc", std::nullopt},
    {"decimal_point", "1.5", std::nullopt},
    {"hex_digits_without_prefix", "1F", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, StrToIntTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

} // namespace
