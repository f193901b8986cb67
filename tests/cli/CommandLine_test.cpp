/*
 * Feeds argument lists to a small set of options and compares the outcome as text. One helper
 * flattens a parse into a single string, so that a table row can state options, values and
 * arguments together; a second one calls the first and returns the message of the usage error it
 * meets. Both build their options anew for each row, so nothing carries over. The last test lays
 * out the help of another set of options and compares it whole.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace {

// The first name of an option is the one that Found reports. Entries with a third string take a
// value; the others are switches.
CommandLine Options() {
    return CommandLine({
        {{"h", "help"}, "Show this text."},
        {{"s", "sizes"}, "Sizes.", "LIST"},
        {{"q"}, "Moments.", "LIST"},
        {{"dimension"}, "Fit."},
        {{"x"}, "A switch."},
        {{"paint"}, "A file.", "OUT.bmp"},
    });
}

// Every occurrence by the option's first name, as "name=value" (switches as
// "name"), then the arguments.
std::string Parsed(const std::vector<std::string>& args) {
    CommandLine c = Options();
    std::vector<std::string> all{"prog"};
    all.insert(all.end(), args.begin(), args.end());
    c.Parse(all);
    std::string out;
    const std::vector<std::string> found = c.Found();
    // Found repeats a name for each occurrence, while Values lists the values of one option in
    // order. These counters pair the two: for "-s 4 -s 5" the first s reads value 0 and the second
    // value 1.
    size_t valueIndex[6] = {};
    for (const std::string& name : found) {
        out += name;
        if (name == "s" || name == "q" || name == "paint") {
            const size_t k = name == "s" ? 0 : name == "q" ? 1 : 2;
            out += "=" + c.Values(name).at(valueIndex[k]++);
        }
        out += ' ';
    }
    // The bar is written even when nothing was parsed, so an empty command line gives "|".
    out += '|';
    for (const std::string& p : c.Positional()) {
        out += ' ' + p;
    }
    return out;
}

// Other exception types pass through and fail the test. A parse that succeeds gives "no error",
// which no row expects.
std::string Error(const std::vector<std::string>& args) {
    try {
        Parsed(args);
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Usage);
        return e.what();
    }
    return "no error";
}

TEST(CommandLine, Grammar) {
    struct Case {
        std::vector<std::string> args;
        const char* parsed;
    };
    const Case cases[] = {
        {{"a.bmp", "--sizes", "3,9", "b.bmp"}, "s=3,9 | a.bmp b.bmp"},
        {{"--sizes=3", "-s", "4", "-s5", "-s=6"}, "s=3 s=4 s=5 s=6 |"},
        // A value is the next argument whatever it looks like.
        {{"--sizes", "--dimension", "-s", "-x"}, "s=--dimension s=-x |"},
        {{"--sizes="}, "s= |"},
        // Compacted switches; a short option taking a value takes the rest.
        {{"-xh", "-xs7", "-xs", "8"}, "x h x s=7 x s=8 |"},
        // A one-letter name is also a long one.
        {{"--q", "1", "-q2", "--s=3"}, "q=1 q=2 s=3 |"},
        {{"-", "--", "--dimension", "-x"}, "| - --dimension -x"},
        {{"--paint", "\xff.bmp"}, "paint=\xff.bmp |"},
        {{}, "|"},
    };
    for (const Case& c : cases) {
        std::ostringstream what;
        for (const std::string& a : c.args) {
            what << '[' << a << ']';
        }
        EXPECT_EQ(Parsed(c.args), c.parsed) << what.str();
    }
    CommandLine c = Options();
    c.Parse({"prog", "-s", "1", "--sizes", "2"});
    // Both spellings fill the same option, and the last occurrence wins.
    EXPECT_EQ(c.Value("s"), "2");
    EXPECT_TRUE(c.IsSet("sizes"));
    EXPECT_FALSE(c.IsSet("dimension"));
    EXPECT_EQ(c.Value("paint"), "");
    EXPECT_THROW((void)c.IsSet("bogus"), std::logic_error);
}

TEST(CommandLine, Errors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Unknown options are gathered, not reported one by one: in "-xyz" the known x passes, and y
    // and z join nope in one message.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option 'frobnicate'"},
        {{"-y"}, "unknown option 'y'"},
        {{"-xyz", "--nope=3"}, "unknown options: y, z, nope"},
        {{"--bad\x1b"}, "unknown option 'bad\\x1b'"},
        {{"a.bmp", "--sizes"}, "missing value after '--sizes'"},
        {{"-xs"}, "missing value after '-xs'"},
        {{"--dimension=yes"}, "unexpected value after '--dimension'"},
        {{"-x=1"}, "unexpected value after '-x'"},
        // A value error is reported before unknown options.
        {{"--nope", "--dimension=1"}, "unexpected value after '--dimension'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Error(c.args), c.message) << c.message;
    }
}

TEST(CommandLine, HelpWrapsDescriptionsInOneColumn) {
    CommandLine c({
        {{"s", "sizes"}, "Grid sizes in pixels: N, A-B or A-B:STEP separated by commas, "
                         "counted in the order given (default 20).",
         "LIST"},
        {{"no-mesh"}, "Short."},
        {{"w"}, "Averyveryveryveryveryveryveryveryveryveryveryveryverylongword then more"},
    });
    const std::string help =
        c.Help("Usage: prog [options] FILE...", "Does things.\nIn two lines.",
               {{"FILE", "Pictures."}});
    // The texts start at column 22: 2 spaces, the 18 characters of "-s, --sizes <LIST>" and 2
    // more. A long word stays whole and the wrap comes after it.
    EXPECT_EQ(help,
              "Usage: prog [options] FILE...\n"
              "Does things.\n"
              "In two lines.\n"
              "\n"
              "Options:\n"
              "  -s, --sizes <LIST>  Grid sizes in pixels: N, A-B or A-B:STEP separated by\n"
              "                      commas, counted in the order given (default 20).\n"
              "  --no-mesh           Short.\n"
              "  -w                  "
              "Averyveryveryveryveryveryveryveryveryveryveryveryverylongword\n"
              "                      then more\n"
              "\n"
              "Arguments:\n"
              "  FILE                Pictures.\n");
}

} // namespace
