/*
 * Feeds ParseQList texts and compares either the exact values or the exact error message. Accepted
 * lists mix single numbers and FROM:TO:STEP ranges, with both ends of a range included when the
 * steps reach them. Rejected ones must throw a usage error that quotes the item, range or list at
 * fault.
 */
#include "analysis/QList.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Error.h"

namespace {

TEST(QList, DefaultIsFortyOneStepsOfOneHalf) {
    const std::vector<double> q = ParseQList(kDefaultQList);
    ASSERT_EQ(q.size(), 41U);
    for (size_t k = 0; k < q.size(); ++k) {
        // From -10 to 10 in halves is 20 / 0.5 + 1 = 41 values, each exact in binary, so no
        // tolerance is needed.
        EXPECT_EQ(q[k], -10 + 0.5 * static_cast<double>(k));
    }
}

TEST(QList, GoodLists) {
    const struct {
        const char* text;
        std::vector<double> q;
    } cases[] = {
        {"2", {2}},
        {"0.25", {0.25}},
        {"-3,1e-3,+4", {-3, 1e-3, 4}},
        {" -2 , 0:1:0.5 ", {-2, 0, 0.5, 1}},
        {"5:5:1", {5}},
        {"3,3", {3, 3}},
        // Kept in the order written.
        {"2,0:1:1,-1", {2, 0, 1, -1}},
        // 0.1 * 3 is a little above 0.3, within the slack.
        {"0:0.3:0.1", {0, 0.1, 0.2, 0.1 * 3}},
        // Close to 1 is 1; not quite as close is not.
        {"0.9999999995", {1}},
        {"1.000000002", {1.000000002}},
        {"0.7:1.3:0.3", {0.7, 1, 0.7 + 2 * 0.3}},
    };
    // The vectors compare exactly, so a range value must round like FROM + k * STEP; adding the
    // step again and again can end in another last bit.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseQList(c.text), c.q) << c.text;
    }
    // Both ends count, so 0 to 99999 is exactly the 100000 allowed. The limit holds for the whole
    // list: one more item after this range is refused below.
    EXPECT_EQ(ParseQList("0:99999:1").size(), kMaxQValues);
}

TEST(QList, BadListsAreUsageErrorsNamingTheItem) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "the q list is empty"},
        {"  ", "the q list is empty"},
        {"abc", "malformed q list item 'abc'"},
        {"1,,2", "malformed q list item ''"},
        {"1,", "malformed q list item ''"},
        {"1x", "malformed q list item '1x'"},
        {"1 2", "malformed q list item '1 2'"},
        {"++1", "malformed q list item '++1'"},
        {"0x10", "malformed q list item '0x10'"},
        {"nan", "malformed q list item 'nan'"},
        {"inf", "malformed q list item 'inf'"},
        {"1:2", "malformed q list item '1:2' (a range is FROM:TO:STEP)"},
        {"1:2:3:4", "malformed q list item '1:2:3:4' (a range is FROM:TO:STEP)"},
        {"0:a:1", "malformed q list item '0:a:1'"},
        {"0:1:", "malformed q list item '0:1:'"},
        {"2:1:0.5", "q range '2:1:0.5' runs backwards"},
        {"0:1:0", "q range '0:1:0' has a step that is not above 0"},
        {"0:1:-1", "q range '0:1:-1' has a step that is not above 0"},
        {"1e400", "q '1e400' is out of range (|q| at most 1000000)"},
        {"-2e6", "q '-2e6' is out of range (|q| at most 1000000)"},
        {"0:100000:1", "the q list '0:100000:1' has more than 100000 values"},
        {"0:1:1e-7", "the q list '0:1:1e-7' has more than 100000 values"},
        {"0:99999:1,5", "the q list '0:99999:1,5' has more than 100000 values"},
    };
    for (const auto& c : cases) {
        try {
            // Reaching the next line means the text was accepted, which is recorded as a failure
            // before the loop goes on to the next case.
            ParseQList(c.text);
            ADD_FAILURE() << "accepted '" << c.text << "'";
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Usage) << c.text;
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

} // namespace
