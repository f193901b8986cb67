// The reader over the public BMP conformance suite in tests/data/bmpsuite:
// every good file decodes pixel-equal to its reference picture, every bad one is
// refused with a message or decoded (the sanitizer build shows that no byte
// outside the file is touched), every questionable one loads - matching one of
// its references where it has one - or is refused.
//
//   bmpsuite_tests [GTEST-FLAGS] [FILE...]
// checks the folder (present, with files and references) and each FILE named
// relative to it ("g/pal8.bmp"); CTest runs it once per file of the suite.
#include <gtest/gtest.h>

#include <bit>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bitmap/FastBMP.h"

namespace fs = std::filesystem;

namespace {

fs::path SuiteDir() {
    return QUIMBREL_BMPSUITE_DIR;
}

// "g/pal8.bmp" -> {"html/pal8.png", ...}
std::map<std::string, std::vector<std::string>> References() {
    std::map<std::string, std::vector<std::string>> refs;
    std::ifstream in(SuiteDir() / "REFERENCES.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        std::istringstream names(line.substr(tab + 1));
        std::string ref;
        while (names >> ref) {
            refs[line.substr(0, tab)].push_back(ref);
        }
    }
    return refs;
}

// The suite's pictures, "g/pal8.bmp", sorted.
std::vector<std::string> SuiteFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const auto& e : fs::directory_iterator(SuiteDir() / folder, ec)) {
            if (e.path().extension() == ".bmp") {
                files.push_back(std::string(folder) + "/" + e.path().filename().string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Channels narrower than 8 bits (16-bit files) or wider (10- and 11-bit masks)
// may differ by one from the reference: widening or narrowing them is a
// convention (the references round, readers replicate or shift).
int Tolerance(const std::vector<uint8_t>& file) {
    if (file.size() < 34 || file[14] == 12) {
        return 0;
    }
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
                                     (file[at + 3] << 24));
    };
    const int bits = file[28] | (file[29] << 8);
    if (bits == 16) {
        return 1;
    }
    const uint32_t compression = u32(30);
    if ((compression == 3 || compression == 6) && file.size() >= 66) {
        for (size_t at = 54; at < 66; at += 4) {
            if (std::popcount(u32(at)) != 8) {
                return 1;
            }
        }
    }
    return 0;
}

// "" when `bmp` shows the reference picture; otherwise where and how it differs.
// Reference pixels that are fully transparent carry no colour and are skipped.
std::string Compare(const TFastBMP& bmp, const fs::path& refPath, int tolerance) {
    QImage ref(QString::fromStdString(refPath.string()));
    if (ref.isNull()) {
        return "cannot read reference " + refPath.string();
    }
    ref = ref.convertToFormat(QImage::Format_ARGB32);
    if (ref.width() != bmp.Width || ref.height() != bmp.Height) {
        return "size " + std::to_string(bmp.Width) + "x" + std::to_string(bmp.Height) +
               ", reference " + std::to_string(ref.width()) + "x" + std::to_string(ref.height());
    }
    int wrong = 0;
    std::string first;
    for (int y = 0; y < bmp.Height; ++y) {
        const uint8_t* row = bmp.Rows[y];
        for (int x = 0; x < bmp.Width; ++x) {
            const QRgb want = ref.pixel(x, y);
            if (qAlpha(want) == 0) {
                continue;
            }
            const int b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            if (std::abs(r - qRed(want)) > tolerance || std::abs(g - qGreen(want)) > tolerance ||
                std::abs(b - qBlue(want)) > tolerance) {
                if (wrong++ == 0) {
                    char text[128];
                    std::snprintf(text, sizeof text,
                                  "pixel at (%d, %d) has wrong colour: want %02x%02x%02x, got "
                                  "%02x%02x%02x",
                                  x, y, qRed(want), qGreen(want), qBlue(want), r, g, b);
                    first = text;
                }
            }
        }
    }
    return wrong == 0 ? "" : first + " (" + std::to_string(wrong) + " pixels differ)";
}

TEST(BmpSuiteFolder, IsPresent) {
    ASSERT_TRUE(fs::is_directory(SuiteDir() / "g"))
        << "the BMP suite's test data is missing: no folder " << SuiteDir() / "g";
    EXPECT_FALSE(SuiteFiles().empty()) << "no pictures in " << SuiteDir();
    EXPECT_FALSE(References().empty()) << "no references in " << SuiteDir() / "REFERENCES.tsv";
}

// One suite file, read as its folder (g, q, b or x) demands.
class SuiteFileTest : public ::testing::Test {
public:
    explicit SuiteFileTest(std::string name) : name_(std::move(name)) {}
    void TestBody() override;

private:
    std::string name_;
};

void SuiteFileTest::TestBody() {
    const std::string& name = name_;
    const fs::path path = SuiteDir() / name;
    ASSERT_TRUE(fs::is_regular_file(path)) << "the BMP suite's test data is missing: " << path;
    const char kind = name[0];
    const auto refs = References();
    const auto it = refs.find(name);

    TFastBMP bmp;
    std::string refused;
    try {
        bmp.LoadBmpFile(path.string());
    } catch (const QuimbrelError& e) {
        refused = e.what();
    }
    if (!refused.empty()) {
        EXPECT_NE(kind, 'g') << "a good file was refused: " << refused;
        EXPECT_NE(refused.find("'" + path.string() + "'"), std::string::npos)
            << "the message names the file: " << refused;
        RecordProperty("refused", refused);
        return;
    }
    if (kind == 'b' || it == refs.end()) {
        return; // decoded without fault; no picture to hold it against
    }
    const int tolerance = Tolerance(ReadFile(path));
    std::string mismatches;
    for (const std::string& ref : it->second) {
        const std::string diff = Compare(bmp, SuiteDir() / ref, tolerance);
        if (diff.empty()) {
            return;
        }
        mismatches += "\n  " + ref + ": " + diff;
    }
    ADD_FAILURE() << name << " loads but matches none of its references:" << mismatches;
}

// "g/pal8.bmp" -> "g_pal8_bmp"
std::string TestName(std::string name) {
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        ::testing::RegisterTest("BmpSuite", TestName(name).c_str(), nullptr, name.c_str(), __FILE__,
                                __LINE__,
                                [name]() -> ::testing::Test* { return new SuiteFileTest(name); });
    }
    return RUN_ALL_TESTS();
}
