// The count layer: one size grammar, one run, formatters that keep the bytes
// the programs have always printed, names that cannot break an output.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "count/CountFormat.h"
#include "count/CountRequest.h"
#include "count/CountRun.h"
#include "count/Json.h"
#include "count/ShowText.h"
#include "platform/Error.h"

namespace {

// Both ends are included when the step meets them. The loop steps past `to` before it stops, so n
// + step must still fit in int32_t; a range ending at 2147483647 cannot be built here.
std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step = 1) {
    std::vector<int32_t> sizes;
    for (int32_t n = from; n <= to; n += step) {
        sizes.push_back(n);
    }
    return sizes;
}

std::string Sample(const char* name) {
    return std::string(QUIMBREL_SAMPLES_DIR) + "/" + name;
}

TEST(SizeGrammar, ListsTaken) {
    // Blanks around an item are dropped. In the range ending at 2147483647 one more step of 7
    // would overflow int32_t, so the parser has to end the list there without wrapping round.
    const struct {
        const char* text;
        std::vector<int32_t> sizes;
    } cases[] = {
        {"20", {20}},
        {"3, 9, 27", {3, 9, 27}},
        {" 3 ,9 ,  27 ", {3, 9, 27}},
        {"2-8", Range(2, 8)},
        {"2-64:2,100", [] {
             auto s = Range(2, 64, 2);
             s.push_back(100);
             return s;
         }()},
        {"5,3,5", {5, 3, 5}}, // order and duplicates kept
        {"2147483640-2147483647:7", {2147483640, 2147483647}},
        {"\t7\t", {7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseSizeList(c.text), c.sizes) << "'" << c.text << "'";
    }
}

TEST(SizeGrammar, ListsRefusedWithTodaysWords) {
    // Whole messages are compared, since users see them. The quoted part is the item after its
    // outer blanks are dropped, so "3, ,4" reports ''. Blanks inside an item are refused, as in "2
    // - 8".
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "the size list is empty"},
        {"  ", "the size list is empty"},
        {"3,", "malformed size list item ''"},
        {"3, ,4", "malformed size list item ''"},
        {"3 4", "malformed size list item '3 4'"},
        {"abc", "malformed size list item 'abc'"},
        {"-3", "malformed size list item '-3'"},
        {"3-", "malformed size list item '3-'"},
        {"2 - 8", "malformed size list item '2 - 8'"},
        {"5:2", "malformed size list item '5:2' (a step needs a range A-B:STEP)"},
        {"0", "size '0' is below 1"},
        {"1-9:0", "size '0' is below 1"},
        {"9-3", "size range '9-3' runs backwards"},
        {"2147483648", "size '2147483648' is too large (at most 2147483647)"},
        {"1-2000000000", "the size list '1-2000000000' has more than 1000000 sizes"},
    };
    for (const auto& c : cases) {
        try {
            ParseSizeList(c.text);
            // Reached only if nothing was thrown; the failure is recorded and the remaining rows
            // still run.
            ADD_FAILURE() << "'" << c.text << "' was taken";
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(e.Kind(), ErrorKind::Usage) << c.text;
            EXPECT_EQ(std::string(e.what()), c.message) << "'" << c.text << "'";
        }
    }
    // A front end's own, lower limit.
    EXPECT_THROW(ParseSizeList("1-11", 10), QuimbrelError);
    // The limit is inclusive: ten sizes pass a limit of 10, where the eleven above do not.
    EXPECT_EQ(ParseSizeList("1-10", 10).size(), 10u);
}

TEST(RequestParsers, ValuesAndTheirMessages) {
    // The largest accepted values come first, the rows below then go outside the ranges, for
    // example 255 against 256.
    EXPECT_EQ(ParseOrigins("all").kind, OriginChoice::Kind::All);
    EXPECT_EQ(ParseOrigins("1000000").count, 1000000);
    EXPECT_EQ(ParseThreshold("255").level, 255);
    EXPECT_EQ(ParseThreshold("auto").mode, ThresholdMode::Auto);
    EXPECT_EQ(ParseJobs("1024"), 1024u);
    // Wrapping each call in a function lets one table hold different parsers. The second argument
    // replaces the option's name in the message, hence "origins" without dashes in the first row.
    // The twenty-digit number exceeds 64 bits and must be refused, not wrapped, and "0255" is
    // refused for its leading zero although 255 is in range.
    const struct {
        std::function<void()> parse;
        const char* message;
    } refused[] = {
        {[] { ParseOrigins("0", "origins"); },
         "origins '0' is not valid: it must be 'all' or a whole number from 1 to 1000000"},
        {[] { ParseOrigins("99999999999999999999"); },
         "--origins '99999999999999999999' is not valid: it must be 'all' or a whole number "
         "from 1 to 1000000"},
        {[] { ParseThreshold("256"); },
         "--threshold '256' is not valid: it must be 'window', 'auto' or a level from 0 to 255"},
        {[] { ParseThreshold("0255"); },
         "--threshold '0255' is not valid: it must be 'window', 'auto' or a level from 0 to 255"},
        {[] { ParseJobs("0"); },
         "--jobs '0' is not valid: it must be a whole number from 1 to 1024"},
        {[] { ParseCover("max"); }, "unknown cover 'max' (min, mean or origin)"},
        {[] { ParseSet("grey"); }, "unknown set 'grey' (black, white or blackwhite)"},
    };
    for (const auto& c : refused) {
        try {
            c.parse();
            ADD_FAILURE() << c.message;
        } catch (const QuimbrelError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(RequestChecks, WhatNoPictureCanChange) {
    // One request is changed step by step, so each check depends on the fields left by the ones
    // before it.
    CountRequest r;
    r.dimension = true;
    r.sizesGiven = true;
    // Two entries but only one distinct size, and a line cannot be fitted through a single size.
    r.sizes = {5, 5};
    EXPECT_THROW(CheckRequest(r), QuimbrelError);
    r.sizes = {3, 5, 7};
    r.fitSizes = {3, 9};
    try {
        CheckRequest(r);
        ADD_FAILURE();
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(std::string(e.what()), "fit size 9 is not among the counted sizes (--sizes)");
    }
    r.fitSizes = {3, 7};
    EXPECT_NO_THROW(CheckRequest(r));
    // The fit sizes that were just accepted are refused once no dimension is asked for.
    r.dimension = false;
    EXPECT_THROW(CheckRequest(r), QuimbrelError);
}

TEST(ShowText, ControlCharactersAndBytesThatAreNotUtf8) {
    const struct {
        std::string bytes;
        const char* shown;
        const char* json;
        const char* utf8; // as a text decoder reads the bytes
    } cases[] = {
        {"plain.bmp", "plain.bmp", "plain.bmp", "plain.bmp"},
        {"caf\xe9.bmp", "caf\\xe9.bmp", "caf\\udce9.bmp", "caf\xef\xbf\xbd.bmp"},
        {"caf\xc3\xa9.bmp", "caf\xc3\xa9.bmp", "caf\xc3\xa9.bmp", "caf\xc3\xa9.bmp"},
        {"a\x1b[31mb", "a\\x1b[31mb", "a\\u001b[31mb", "a\x1b[31mb"},
        {"tab\there", "tab\\x09here", "tab\\there", "tab\there"},
        {"new\nline", "new\\x0aline", "new\\nline", "new\nline"},
        {"del\x7f", "del\\x7f", "del\x7f", "del\x7f"},
        {"c1\xc2\x85", "c1\\xc2\\x85", "c1\xc2\x85", "c1\xc2\x85"},
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf", "overlong\\udcc0\\udcaf",
         "overlong\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80", "surrogate\\udced\\udca0\\udc80",
         "surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"cut\xe2\x82", "cut\\xe2\\x82", "cut\\udce2\\udc82", "cut\xef\xbf\xbd\xef\xbf\xbd"},
        {"quote\"back\\", "quote\"back\\", "quote\\\"back\\\\", "quote\"back\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShowText(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(JsonText(c.bytes), c.json) << c.bytes;
        EXPECT_EQ(Utf8Text(c.bytes), c.utf8) << c.bytes;
    }
    // The five markup characters become entities. Byte 01 is spelled out as text because XML 1.0
    // cannot hold it, not even as a character reference.
    EXPECT_EQ(XmlText("a<b>&\"'\x01"), "a&lt;b&gt;&amp;&quot;&apos;\\x01");
}

TEST(ShowText, CsvTextCellsAreGuardedAndQuoted) {
    // Spreadsheets can read a cell that starts with =, +, - or @ as a formula, so an apostrophe
    // goes in front; a leading tab or carriage return gets one too. Only the first character
    // matters: "x=1" stays as it is. Quoting comes after the guard, so =a,"b" first becomes
    // '=a,"b" and is then quoted with its inner quotes doubled.
    const struct {
        std::string text;
        const char* cell;
    } cases[] = {
        {"x.bmp", "x.bmp"},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\\x09x"},
        {"\rx", "'\\x0dx"},
        {"a,b", "\"a,b\""},
        {"=a,\"b\"", "\"'=a,\"\"b\"\"\""},
        {"x=1", "x=1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsvTextCell(c.text), c.cell) << c.text;
    }
}

// QJsonDocument's layout, which the outputs have always had, for the numbers
// and texts a result holds.
TEST(JsonWriter, LaysOutDocumentsAsQJsonDocument) {
    std::mt19937_64 random(7);
    // Values where number formatting tends to change: negative zero, small and large magnitudes on
    // both sides of exponent notation, a sum that is not exactly 0.3, and the whole numbers around
    // 2^53.
    std::vector<double> numbers{0.0, -0.0, 1.0, 0.0001, 0.001, 1e15, 1e16, 1e21, 2.5e-5,
                                0.1 + 0.2, 12345678901234567890.0, 9007199254740991.0,
                                9007199254740992.0, 14577.72, -3.5, 1.8658};
    for (int i = 0; i < 20000; ++i) {
        // Shifting by 11 leaves 53 random bits, which a double holds exactly. They are scaled by
        // 2^-120 up to 2^39, and the sign alternates with i.
        numbers.push_back(std::ldexp(static_cast<double>(random() >> 11),
                                     static_cast<int>(random() % 160) - 120) *
                          (i % 2 == 0 ? 1 : -1));
    }
    QJsonArray qtArray;
    JsonValue ours = JsonValue::Array();
    for (const double v : numbers) {
        qtArray.append(v);
        ours.Append(v);
    }
    // QJsonObject keeps its keys sorted, so entering "z" before "a" and "b" before "a" makes the
    // comparison cover key order as well as values.
    QJsonObject qtObject{{"z", 1},
                         {"a", QJsonArray{}},
                         {"m", QJsonObject{}},
                         {"text", QString::fromUtf8("x\x01\x1f\x7f\"\\/\n\t\b\f\r \xc3\xa9")},
                         {"null", QJsonValue(QJsonValue::Null)},
                         {"yes", true},
                         {"big", qint64(12345678901234)},
                         {"numbers", qtArray},
                         {"nested", QJsonArray{1, QJsonObject{{"b", 2}, {"a", 3}}}}};
    JsonValue object = JsonValue::Object();
    object.Set("z", 1);
    object.Set("a", JsonValue::Array());
    object.Set("m", JsonValue::Object());
    object.Set("text", "x\x01\x1f\x7f\"\\/\n\t\b\f\r \xc3\xa9");
    object.Set("null", JsonValue());
    object.Set("yes", true);
    object.Set("big", int64_t{12345678901234});
    object.Set("numbers", std::move(ours));
    JsonValue inner = JsonValue::Object();
    inner.Set("b", 2);
    inner.Set("a", 3);
    object.Set("nested", JsonValue::Array().Append(1).Append(std::move(inner)));
    const QByteArray qt = QJsonDocument(qtObject).toJson(QJsonDocument::Indented);
    // The complete text is compared, so indentation, escapes and the final newline count too.
    EXPECT_EQ(object.Indented(), qt.toStdString());
    EXPECT_EQ(JsonValue::Array().Indented(),
              QJsonDocument(QJsonArray{}).toJson(QJsonDocument::Indented).toStdString());
    // JSON has no notation for NaN.
    EXPECT_EQ(JsonNumber(std::nan("")), "null");
}

// ParseSizeList returns only the numbers, so sizesGiven has to be set by hand. A fit is always
// asked for; tests change the remaining fields afterwards.
CountRequest Request(const std::string& sizes) {
    CountRequest r;
    r.sizes = ParseSizeList(sizes);
    r.sizesGiven = true;
    r.dimension = true;
    r.jobs = 1;
    return r;
}

TEST(CountRun, SummaryRowFillsItsFixedColumns) {
    const std::vector<std::string> header = [] {
        std::vector<std::string> names;
        std::string h = SummaryHeader();
        // Drops the line end, which would otherwise stick to the last name.
        h.pop_back();
        size_t start = 0;
        for (size_t comma; (comma = h.find(',', start)) != std::string::npos; start = comma + 1) {
            names.push_back(h.substr(start, comma - start));
        }
        // The last name has no comma after it, so the loop leaves it over.
        names.push_back(h.substr(start));
        return names;
    }();
    ASSERT_EQ(header.size(), 24u);
    EXPECT_EQ(header[14], "set");
    EXPECT_EQ(header[16], "version");

    // Sizes past the picture leave a note, which the row carries.
    CountRequest r = Request("3, 9, 27, 800");
    r.set = FitSet::White;
    const CountResult counted = CountPictureFile(Sample("carpet.bmp"), r, nullptr);
    ASSERT_TRUE(counted.fit);
    ASSERT_EQ(counted.notes.size(), 1u);
    EXPECT_NE(counted.notes[0].text.find("size 800 exceeds"), std::string::npos);
    const std::string row = SummaryRow(counted);
    // The set and the note are neighbouring columns, so finding them in one piece also checks
    // their order.
    EXPECT_NE(row.find(",white,'" + Sample("carpet.bmp") + "': size 800"), std::string::npos)
        << row;
    // The tail is the comma before the version, the version, seven commas and the line end. That
    // is 9 characters besides the version, so the 14 taken here fit a version text of five
    // characters, such as 1.2.3; a longer or shorter one needs another number.
    EXPECT_EQ(row.substr(row.size() - 14), "," QUIMBREL_VERSION_TEXT ",,,,,,,\n") << row;

    // A file that cannot be read still gives a result, and a row for it with its name and the
    // request's settings. The "=" in the name gets no apostrophe because it is not the first
    // character.
    const CountResult missing = CountPictureFile("no such =file.bmp", r, nullptr);
    EXPECT_EQ(missing.status, kStatusFailed);
    EXPECT_FALSE(missing.counted);
    const std::string failed = SummaryRow(missing);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // row's beginning.
    EXPECT_EQ(failed.rfind("no such =file.bmp,,,window,1,origin,,,,,,,,'no such =file.bmp': ", 0),
              0u)
        << failed;
    // 23 commas separate the 24 columns of the header, so a failed row keeps every cell in its
    // place.
    EXPECT_EQ(std::count(failed.begin(), failed.end(), ','), 23) << failed;
}

TEST(CountRun, RefitGivesTheFitOfTheCount) {
    CountRequest r = Request("2-40:3");
    r.origins = ParseOrigins("all");
    for (const FitSet set : {FitSet::Black, FitSet::White}) {
        r.set = set;
        const CountResult counted = CountPictureFile(Sample("koch.bmp"), r, nullptr);
        ASSERT_TRUE(counted.fit);
        // The refit works in place, so it is given a copy and the count's own result stays for the
        // comparison.
        CountResult again = counted;
        RefitCountResult(again, set, {}, r.words);
        ASSERT_TRUE(again.fit);
        // Exact equality: fitting again from the stored result must not differ even in the last
        // bit.
        EXPECT_EQ(again.fit->value, counted.fit->value);
        EXPECT_EQ(again.fit->r2, counted.fit->r2);
        EXPECT_EQ(again.points.size(), counted.points.size());
    }
}

TEST(CountRun, NoFitIsTheResultsErrorAfterItsNotes) {
    const CountResult r = CountPictureFile(Sample("dot.bmp"), Request("4000,5000"), nullptr);
    // The missing fit has its own status, while counted stays true: the counts are valid and only
    // the dimension is lacking.
    EXPECT_EQ(r.status, kStatusNoFit);
    EXPECT_TRUE(r.counted);
    EXPECT_NE(r.error.find("no dimension: 0 sizes"), std::string::npos) << r.error;
    ASSERT_EQ(r.notes.size(), 1u);
    const std::string json = ResultJson(r).Indented();
    // The text begins with the file's name in quotes, and the next check finds the same start in
    // the first note.
    EXPECT_NE(json.find("\"error\": \"'"), std::string::npos) << json;
    EXPECT_NE(json.find("\"notes\": [\n        \"'"), std::string::npos) << json;
    EXPECT_EQ(SummaryRow(r).find("window,1,origin,,,"), SummaryRow(r).find("window"));
}

// The core, the command line and (tests/python) the module give one D.
TEST(CountRun, CommandLineGivesTheCoresDimension) {
    // A short list, a full range, and a stepped range (2, 5, up to 38) followed by a single size.
    for (const char* sizes : {"3, 9, 27", "2-64", "2-40:3,100"}) {
        const CountResult core = CountPictureFile(Sample("carpet.bmp"), Request(sizes), nullptr);
        ASSERT_TRUE(core.fit) << sizes;
        QProcess p;
        p.start(QUIMBREL_COUNT_EXE, {"-f", "json", "--dimension", "-s", sizes,
                                     QString::fromStdString(Sample("carpet.bmp"))});
        // -1 waits without a limit, where Qt's default gives up after 30 seconds.
        ASSERT_TRUE(p.waitForFinished(-1));
        const QJsonObject json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        // Exact equality holds only if the printed number has enough digits to read back as the
        // same double.
        EXPECT_EQ(json["dimension"].toObject()["value"].toDouble(), core.fit->value) << sizes;
        EXPECT_EQ(json["notes"].toArray().size(), static_cast<qsizetype>(core.notes.size()));
        EXPECT_EQ(json["version"].toString(), QUIMBREL_VERSION_TEXT);
        // And byte for byte the core's own document.
        EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Indented).toStdString(),
                  ResultJson(core).Indented());
    }
}

} // namespace
