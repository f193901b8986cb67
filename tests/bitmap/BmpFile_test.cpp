// The bitmap file reader and writer: the written layout, what the reader makes
// of the common layouts, every refusal with its message, and that neither a
// refused load nor a failed save loses anything.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BmpTestUtil.h"
#include "bitmap/FastBMP.h"

using namespace bmptest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;

// The message a refused load gives, or "" when it loaded.
std::string LoadError(TFastBMP& bmp, const std::vector<uint8_t>& bytes, int64_t maxPixels = 0) {
    try {
        bmp.LoadBmpMemory(bytes.data(), bytes.size(), "x.bmp", maxPixels);
    } catch (const QuimbrelError& e) {
        return e.what();
    }
    return "";
}

// A 2x2 picture whose rows are stored top row first in `rows` order.
const std::vector<std::vector<Color>> kTopRow = {{0x112233, 0x445566}};
const std::vector<std::vector<Color>> kBottomRow = {{0x778899, 0xAABBCC}};

void ExpectPixels(const TFastBMP& bmp, const std::vector<std::vector<Color>>& rows) {
    ASSERT_EQ(bmp.Height, static_cast<int32_t>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(bmp.Width, static_cast<int32_t>(rows[y].size()));
        for (size_t x = 0; x < rows[y].size(); ++x) {
            EXPECT_EQ(PixelAt(bmp, static_cast<int>(x), static_cast<int>(y)), rows[y][x])
                << std::hex << "pixel at (" << x << ", " << y << ")";
        }
    }
}

// ---------------------------------------------------------------- writing

TEST(SaveBmp, TwoByTwoFileHasTheFixedLayout) {
    TempDir dir;
    TFastBMP bmp;
    bmp.SetDimensions(2, 2);
    const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 0xF1, 0xF2, 7, 8, 9, 10, 11, 12, 0xF3, 0xF4};
    std::memcpy(bmp.Bits, pixels, sizeof pixels); // filler bytes set too: written as they stand
    bmp.SaveBmpFile(dir / "a.bmp");

    const std::vector<uint8_t> expected = {
        'B', 'M', 74, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0, // file header: bfSize 74, bfOffBits
                                                        // 58
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,            // biSize, biWidth, biHeight +2
        1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0,            // planes, bit count, compression, size
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0,          // densities, colours used, important
        0, 0, 0, 0, // the one empty colour entry
        1, 2, 3, 4, 5, 6, 0xF1, 0xF2, 7, 8, 9, 10, 11, 12, 0xF3, 0xF4};
    EXPECT_EQ(ReadAll(dir.path() / "a.bmp"), expected);
    EXPECT_EQ(bmp.Info.bmiHeader.biHeight, -2) << "the buffer keeps its top-down header";
}

TEST(SaveBmp, BufferReadsBackUpsideDown) {
    TempDir dir;
    TFastBMP bmp;
    bmp.SetDimensions(5, 3); // odd width: rows carry filler bytes
    FillPattern(bmp, 7);
    bmp.SaveBmpFile(dir / "b.bmp");
    TFastBMP back;
    back.LoadBmpFile(dir / "b.bmp");
    ASSERT_EQ(back.Width, 5);
    ASSERT_EQ(back.Height, 3);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(back.Rows[y], bmp.Rows[2 - y], 15), 0) << "row " << y;
    }
}

TEST(SaveBmp, EmptyBufferWritesTheHeaderArea) {
    TempDir dir;
    TFastBMP bmp;
    bmp.SaveBmpFile(dir / "e.bmp");
    const std::vector<uint8_t> bytes = ReadAll(dir.path() / "e.bmp");
    ASSERT_EQ(bytes.size(), 58u);
    EXPECT_EQ(bytes[2], 58);
}

TEST(SaveBmp, ReplacesAnExistingFileKeepingItsOwnerAndPermissions) {
    TempDir dir;
    const std::string target = dir / "p.bmp";
    WriteAll(target, std::vector<uint8_t>(5000, 0xAB));
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0); // another user's file
    }
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    TFastBMP bmp;
    bmp.SetDimensions(3, 3);
    bmp.SaveBmpFile(target);
    EXPECT_EQ(fs::file_size(target), 58u + 36u);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_gid, before.st_gid);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveBmp, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    const std::string dest = dir / "real/d.bmp";
    WriteAll(dest, {1, 2, 3});
    fs::create_symlink("real/d.bmp", dir.path() / "link.bmp");
    TFastBMP bmp;
    bmp.SetDimensions(2, 2);
    bmp.SaveBmpFile(dir / "link.bmp");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.bmp"));
    EXPECT_EQ(fs::file_size(dest), 74u);
}

std::string SaveError(TFastBMP& bmp, const std::string& path) {
    try {
        bmp.SaveBmpFile(path);
    } catch (const QuimbrelError& e) {
        return e.what();
    }
    return "";
}

TEST(SaveBmp, FailuresAreReportedWithFileAndReason) {
    TempDir dir;
    TFastBMP bmp;
    bmp.SetDimensions(4, 4);
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(SaveError(bmp, "/dev/full"), "'/dev/full': No space left on device");
    }
    const std::string missing = dir / "no-such-folder/x.bmp";
    EXPECT_EQ(SaveError(bmp, missing), "'" + missing + "': No such file or directory");
    fs::create_directory(dir.path() / "sub");
    EXPECT_EQ(SaveError(bmp, dir / "sub"), "'" + (dir / "sub") + "': Is a directory");
}

constexpr uid_t kNobody = 65534;

// Saves `bmp` as `target` in a child process after `prepare` (which gives up
// privileges or sets limits, and returns false when it cannot), and returns the
// save's message: "" when it saved, "(setup)" when `prepare` failed.
template <class F> std::string SaveInChild(TFastBMP& bmp, const std::string& target, F prepare) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "(pipe)";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string msg = prepare() ? SaveError(bmp, target) : "(setup)";
        const ssize_t n = write(fds[1], msg.data(), msg.size());
        _exit(n == static_cast<ssize_t>(msg.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string msg;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
        msg.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? msg : "(child failed)";
}

// Every way a save can fail on an existing file, each with real files and a
// real refusal by the system: the old file stays byte for byte, with its mode,
// and nothing is left beside it.
//  - A full disk is a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored): the
//    system refuses to grow any file past it with EFBIG, as a full disk refuses
//    with ENOSPC, at the same place in the code, the space reservation.
//  - A folder closed to new files, and a file of another user, need a process
//    that the permission bits bind: the superuser is not bound by them, so the
//    child then becomes the unprivileged user "nobody" first.
struct SaveFailure {
    const char* name;
    mode_t fileMode;
    bool folderClosed; // the saving process may not create files in the folder
    bool otherUser;    // the file is another user's, in a folder the saver may write
    rlim_t sizeLimit;  // 0: none
    const char* reason;
};

void PrintTo(const SaveFailure& c, std::ostream* os) {
    *os << c.name;
}

class SaveFails : public ::testing::TestWithParam<SaveFailure> {};

TEST_P(SaveFails, LeavesTheOldFileAsItWas) {
    const SaveFailure& c = GetParam();
    const bool root = geteuid() == 0;
    TempDir dir;
    const std::string target = dir / "keep.bmp";
    std::vector<uint8_t> old(3000);
    for (size_t i = 0; i < old.size(); ++i) {
        old[i] = static_cast<uint8_t>(i * 7);
    }
    WriteAll(target, old);
    // Without the superuser's power to give the file away, "another user's
    // file" is our own with the owner's write bit off (the group's on).
    const mode_t mode = c.otherUser && !root ? 0464 : c.fileMode;
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    if (root) {
        // Nobody may pass the folder; may create files in it only when it is open.
        ASSERT_EQ(chmod(dir.path().c_str(), c.otherUser ? 0777 : 0711), 0);
    }
    TFastBMP bmp;
    bmp.SetDimensions(100, 100); // 30058 bytes: well past the size limit below
    const std::string msg = SaveInChild(bmp, target, [&] {
        if (c.sizeLimit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{c.sizeLimit, c.sizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
                return false;
            }
        }
        if (root && (c.folderClosed || c.otherUser)) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                return false;
            }
        } else if (c.folderClosed && chmod(dir.path().c_str(), 0555) != 0) {
            return false;
        }
        // The folder is as closed, or as open, as the case says.
        return (access(dir.path().c_str(), W_OK) == 0) == !c.folderClosed;
    });
    EXPECT_EQ(msg, "'" + target + "': " + c.reason);
    EXPECT_EQ(ReadAll(target), old);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "nothing is left beside the file";
}

const char* const kNoRoom = "no room for the new contents: File too large";
const char* const kProtected = "the file is write-protected and was not replaced";

INSTANTIATE_TEST_SUITE_P(
    Paths, SaveFails,
    ::testing::Values(SaveFailure{"DiskFullBeside", 0644, false, false, 2000, kNoRoom},
                      SaveFailure{"DiskFullInPlace", 0666, true, false, 2000, kNoRoom},
                      SaveFailure{"ReadOnlyFile", 0444, false, false, 0, kProtected},
                      SaveFailure{"ReadOnlyFileInAClosedFolder", 0444, true, false, 0, kProtected},
                      SaveFailure{"AnotherUsersFile", 0644, false, true, 0, kProtected}),
    [](const auto& row) { return std::string(row.param.name); });

// Where the folder is closed to new files, a writable file is written in place:
// the same file (inode, owner, mode), grown or cut to the new length.
TEST(SaveBmp, FolderClosedToNewFilesIsWrittenInPlace) {
    for (const size_t oldSize : {size_t{3}, size_t{5000}}) {
        TempDir dir;
        const std::string target = dir / "w.bmp";
        WriteAll(target, std::vector<uint8_t>(oldSize, 9));
        ASSERT_EQ(chmod(target.c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        TFastBMP bmp;
        bmp.SetDimensions(2, 2);
        FillPattern(bmp, 11);
        const std::string msg = SaveInChild(bmp, target, [&] {
            if (geteuid() == 0 ? setgid(kNobody) != 0 || setuid(kNobody) != 0
                               : chmod(dir.path().c_str(), 0555) != 0) {
                return false;
            }
            return access(dir.path().c_str(), W_OK) != 0;
        });
        EXPECT_EQ(msg, "") << oldSize;
        bmp.SaveBmpFile(dir / "fresh.bmp");
        EXPECT_EQ(ReadAll(target), ReadAll(dir.path() / "fresh.bmp")) << oldSize;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino);
        EXPECT_EQ(st.st_uid, before.st_uid);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
    }
}

// ---------------------------------------------------------------- reading

struct LoadCase {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<std::vector<Color>> expected; // top row first
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadBmp : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadBmp, DecodesToTopDownPixels) {
    TFastBMP bmp;
    ASSERT_EQ(LoadError(bmp, GetParam().file), "");
    ExpectPixels(bmp, GetParam().expected);
    EXPECT_EQ(bmp.Info.bmiHeader.biHeight, -bmp.Height);
}

std::vector<Color> Grays(int n) {
    std::vector<Color> p;
    for (int i = 0; i < n; ++i) {
        p.push_back(static_cast<Color>(i * 0x010101));
    }
    return p;
}

std::vector<LoadCase> LoadCases() {
    std::vector<LoadCase> cases;
    BmpLayout s;
    s.width = 2;
    s.height = 2;
    s.pixels = Rows24({kBottomRow[0], kTopRow[0]});
    cases.push_back({"BottomUp24Of70Bytes", BuildBmp(s), {kTopRow[0], kBottomRow[0]}});

    s.height = -2;
    s.pixels = Rows24({kTopRow[0], kBottomRow[0]});
    cases.push_back({"TopDown24", BuildBmp(s), {kTopRow[0], kBottomRow[0]}});

    BmpLayout p;
    p.width = 3;
    p.height = 2;
    p.bitCount = 8;
    p.clrUsed = 3;
    p.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    p.pixels = Rows8({{2, 1, 0}, {0, 1, 2}});
    cases.push_back({"Palette8",
                     BuildBmp(p),
                     {{0xFF0000, 0x00FF00, 0x0000FF}, {0x0000FF, 0x00FF00, 0xFF0000}}});

    // 124-byte header and a full 256-colour table: 14 + 124 + 1024 bytes of
    // headers, more than the first read takes in.
    BmpLayout v5 = p;
    v5.headerSize = 124;
    v5.clrUsed = 0;
    v5.palette = Grays(256);
    v5.palette[255] = 0x123456;
    v5.pixels = Rows8({{255, 254, 0}, {1, 2, 255}});
    cases.push_back({"V5HeaderFullTable",
                     BuildBmp(v5),
                     {{0x010101, 0x020202, 0x123456}, {0x123456, 0xFEFEFE, 0x000000}}});

    // The 12-byte core header: 16-bit sizes, 3-byte colour entries.
    BmpLayout core = p;
    core.headerSize = 12;
    core.clrUsed = 0;
    core.palette = Grays(256);
    core.palette[7] = 0xABCDEF;
    core.pixels = Rows8({{7, 3, 7}, {0, 9, 200}});
    cases.push_back({"CoreHeader",
                     BuildBmp(core),
                     {{0x000000, 0x090909, 0xC8C8C8}, {0xABCDEF, 0x030303, 0xABCDEF}}});

    // Unused bytes between table and pixels: bfOffBits is what counts.
    BmpLayout gap = p;
    gap.gap = 10;
    cases.push_back({"GapBeforePixels",
                     BuildBmp(gap),
                     {{0xFF0000, 0x00FF00, 0x0000FF}, {0x0000FF, 0x00FF00, 0xFF0000}}});

    // RLE8 stream longer than the uncompressed size (absolute runs of 3 cost 6
    // bytes for 3 pixels of one row); biSizeImage 0: read to the end.
    BmpLayout rle;
    rle.width = 3;
    rle.height = 2;
    rle.bitCount = 8;
    rle.compression = kRle8;
    rle.clrUsed = 3;
    rle.palette = {0x000000, 0xFFFFFF, 0x808080};
    rle.pixels = {0, 3, 1, 2, 1, 0, 0, 0, // absolute run 1 2 1 (padded), end of line
                  0, 3, 2, 2, 0, 0,       // absolute run 2 2 0 (padded)
                  0, 1};                  // end of bitmap: 16 bytes, 8 uncompressed
    cases.push_back({"Rle8LongerThanUncompressed",
                     BuildBmp(rle),
                     {{0x808080, 0x808080, 0x000000}, {0xFFFFFF, 0x808080, 0xFFFFFF}}});

    // RLE4 with a delta that skips pixels: they come out black.
    BmpLayout rle4;
    rle4.width = 4;
    rle4.height = 2;
    rle4.bitCount = 4;
    rle4.compression = kRle4;
    rle4.clrUsed = 2;
    rle4.palette = {0x0000FF, 0xFF0000};
    rle4.pixels = {2, 0x10, 0, 2, 0, 1, // two pixels 1 0, then delta (+0, +1)
                   2, 0x11, 0, 1};      // two pixels 1 1, end of bitmap
    cases.push_back(
        {"Rle4DeltaSkipsToBlack",
         BuildBmp(rle4),
         {{0x000000, 0x000000, 0xFF0000, 0xFF0000}, {0xFF0000, 0x0000FF, 0x000000, 0x000000}}});

    // The second core generation's headers: 64 bytes, or 16 cut after the bit
    // count (no colour count: the table runs up to the pixels).
    BmpLayout os2 = p;
    os2.headerSize = 64;
    cases.push_back({"Os2Header64",
                     BuildBmp(os2),
                     {{0xFF0000, 0x00FF00, 0x0000FF}, {0x0000FF, 0x00FF00, 0xFF0000}}});
    os2.headerSize = 16;
    cases.push_back({"Os2Header16",
                     BuildBmp(os2),
                     {{0xFF0000, 0x00FF00, 0x0000FF}, {0x0000FF, 0x00FF00, 0xFF0000}}});

    // 2 bits per pixel, leftmost pixel in the high bits: 5 pixels in 2 bytes.
    BmpLayout two;
    two.width = 5;
    two.height = 2;
    two.bitCount = 2;
    two.palette = {0x000000, 0xFF0000, 0x00FF00, 0xFFFFFF};
    two.pixels = {0b00011011, 0b01000000, 0, 0,  // bottom: 0 1 2 3 1
                  0b11100100, 0b11000000, 0, 0}; // top: 3 2 1 0 3
    cases.push_back({"Pal2Bits",
                     BuildBmp(two),
                     {{0xFFFFFF, 0x00FF00, 0xFF0000, 0x000000, 0xFFFFFF},
                      {0x000000, 0xFF0000, 0x00FF00, 0xFFFFFF, 0xFF0000}}});

    BmpLayout bf;
    bf.width = 2;
    bf.height = 1;
    bf.bitCount = 16;
    bf.compression = kBitfields;
    bf.masks = {0xF800, 0x07E0, 0x001F};
    bf.pixels = {0xFF, 0xFF, 0x00, 0xF8}; // white, pure red
    cases.push_back({"Bitfields565", BuildBmp(bf), {{0xFFFFFF, 0xFF0000}}});
    return cases;
}

// The decoder hands a sink of its own rows exactly the picture the load makes,
// every row once, from memory and from a file.
TEST_P(LoadBmp, DecoderDeliversTheLoadedPicture) {
    const std::vector<uint8_t>& bytes = GetParam().file;
    TFastBMP bmp;
    ASSERT_EQ(LoadError(bmp, bytes), "");
    CollectSink fromMemory;
    DecodeBmpMemory(bytes.data(), bytes.size(), "x.bmp", fromMemory, 0);
    EXPECT_EQ(fromMemory.Problems(), "");
    EXPECT_EQ(fromMemory.Differences(bmp), "");

    TempDir dir;
    WriteAll(dir.path() / "x.bmp", bytes);
    CollectSink fromFile;
    DecodeBmpFile(dir / "x.bmp", fromFile, 0);
    EXPECT_EQ(fromFile.Problems(), "");
    EXPECT_EQ(fromFile.Differences(bmp), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, LoadBmp, ::testing::ValuesIn(LoadCases()),
                         [](const auto& row) { return std::string(row.param.name); });

bool IsRle(const std::vector<uint8_t>& file) {
    return file.size() >= 34 && file[14] >= 40 && (file[30] == kRle8 || file[30] == kRle4);
}

// Every proper prefix of a file is refused with a message (and, under the
// sanitizer build, without a byte read past its end); the whole file loads. A
// compressed stream may lose its end-of-bitmap marker and still be whole: such
// a prefix loads the whole file's picture, never a part of it.
TEST_P(LoadBmp, EveryShortenedCopyIsRefusedOrWhole) {
    const std::vector<uint8_t>& whole = GetParam().file;
    for (size_t n = 0; n < whole.size(); ++n) {
        // A copy of exactly n bytes, so that reading past it is an error the
        // sanitizer sees.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
        TFastBMP bmp;
        if (LoadError(bmp, cut).empty()) {
            EXPECT_TRUE(IsRle(whole)) << n << " of " << whole.size() << " bytes loaded";
            ExpectPixels(bmp, GetParam().expected);
        }
    }
}

TEST(LoadBmpSameSize, KeepsTheSectionAndBlacksOutSkippedPixels) {
    TFastBMP bmp;
    bmp.SetDimensions(4, 2);
    std::memset(bmp.Bits, 0x5A, static_cast<size_t>(bmp.ImageSize)); // an earlier picture
    const gdi::HBITMAP section = bmp.DibHandle;
    uint8_t* const bits = bmp.Bits;
    uint8_t** const rows = bmp.Rows;

    // Only one pixel is coded; the delta and the end-of-bitmap skip the rest.
    BmpLayout rle;
    rle.width = 4;
    rle.height = 2;
    rle.bitCount = 8;
    rle.compression = kRle8;
    rle.clrUsed = 2;
    rle.palette = {0x000000, 0x00FF00};
    rle.pixels = {0, 2, 3, 0, 1, 1, 0, 1}; // delta (+3, 0), one pixel 1, end of bitmap
    ASSERT_EQ(LoadError(bmp, BuildBmp(rle)), "");
    EXPECT_EQ(bmp.DibHandle, section);
    EXPECT_EQ(bmp.Bits, bits);
    EXPECT_EQ(bmp.Rows, rows);
    ExpectPixels(bmp, {{0, 0, 0, 0}, {0, 0, 0, 0x00FF00}});
}

// ---------------------------------------------------------------- refusals

struct ErrorCase {
    const char* name;
    std::vector<uint8_t> file;
    std::string message;
    int64_t maxPixels = 0;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedBmp : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusedBmp, NamesTheReasonAndKeepsTheBuffer) {
    TFastBMP bmp;
    bmp.SetDimensions(3, 5);
    FillPattern(bmp, 99);
    const std::vector<uint8_t> before(bmp.Bits, bmp.Bits + bmp.ImageSize);
    const gdi::HBITMAP section = bmp.DibHandle;

    EXPECT_EQ(LoadError(bmp, GetParam().file, GetParam().maxPixels), GetParam().message);
    EXPECT_EQ(bmp.Width, 3);
    EXPECT_EQ(bmp.Height, 5);
    EXPECT_EQ(bmp.DibHandle, section);
    EXPECT_EQ(std::vector<uint8_t>(bmp.Bits, bmp.Bits + bmp.ImageSize), before);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
}

std::vector<ErrorCase> ErrorCases() {
    BmpLayout ok;
    ok.width = 20;
    ok.height = 40;
    ok.pixels.assign(2400, 0x33); // 60-byte rows
    const std::vector<uint8_t> good = BuildBmp(ok);
    auto with = [&](auto change) {
        BmpLayout s = ok;
        change(s);
        return BuildBmp(s);
    };
    std::vector<uint8_t> ba = good;
    ba[1] = 'A';

    BmpLayout rle;
    rle.width = 4;
    rle.height = 2;
    rle.bitCount = 8;
    rle.compression = kRle8;
    rle.clrUsed = 1;
    rle.palette = {0xFFFFFF};

    const std::string x = "'x.bmp': ";
    const std::string large = "'x.bmp' is too large: ";
    return {
        {"Empty", {}, x + "not a bitmap file"},
        {"WrongSignature", ba, x + "not a bitmap file"},
        {"OneByte", {'B'}, x + "not a bitmap file"},
        {"ShorterThanFileHeader", Cut(good, 10),
         x + "truncated: its header needs 18 bytes, 10 present"},
        {"InfoHeaderCut", Cut(good, 30), x + "truncated: its header needs 54 bytes, 30 present"},
        {"HeaderSize66", with([](BmpLayout& s) { s.headerSize = 66; }),
         x + "unsupported header size (66)"},
        {"HeaderSize20", with([](BmpLayout& s) { s.headerSize = 20; }),
         x + "unsupported header size (20)"},
        {"ThreePlanes", with([](BmpLayout& s) { s.planes = 3; }),
         x + "bad header: plane count 3 (must be 1)"},
        {"BitDepth7", with([](BmpLayout& s) { s.bitCount = 7; }), x + "unsupported bit depth (7)"},
        {"BitDepth64", with([](BmpLayout& s) { s.bitCount = 64; }), x + "unsupported bit depth (64)"},
        {"Jpeg", with([](BmpLayout& s) {
             s.compression = 4;
             s.bitCount = 0;
         }),
         x + "an embedded JPEG picture, which cannot be read"},
        {"Png", with([](BmpLayout& s) {
             s.compression = 5;
             s.bitCount = 0;
         }),
         x + "an embedded PNG picture, which cannot be read"},
        {"Compression9", with([](BmpLayout& s) { s.compression = 9; }),
         x + "unsupported compression (9)"},
        {"Rle8With24Bits", with([](BmpLayout& s) { s.compression = kRle8; }),
         x + "bad header: RLE8 compression with 24 bits per pixel"},
        {"Rle4With8Bits", with([](BmpLayout& s) {
             s.compression = kRle4;
             s.bitCount = 8;
         }),
         x + "bad header: RLE4 compression with 8 bits per pixel"},
        {"BitfieldsWith24Bits", with([](BmpLayout& s) { s.compression = kBitfields; }),
         x + "bad header: bit-field compression with 24 bits per pixel"},
        {"ZeroWidth", with([](BmpLayout& s) { s.width = 0; }),
         x + "bad header: width 0 (must be positive)"},
        {"NegativeWidth", with([](BmpLayout& s) { s.width = -5; }),
         x + "bad header: width -5 (must be positive)"},
        {"ZeroHeight", with([](BmpLayout& s) { s.height = 0; }), x + "bad header: height 0"},
        {"RleTopDown",
         [&] {
             BmpLayout s = rle;
             s.height = -2;
             s.pixels = {0, 1};
             return BuildBmp(s);
         }(),
         x + "bad header: a compressed picture cannot be stored top-down"},
        {"TooLarge", with([](BmpLayout& s) {
             s.width = 70000;
             s.height = 70000;
         }),
         large + "70000 \u00d7 70000 pixels"},
        {"LargestWidthAndHeight",
         // The 24-bit size of 2147483647 x 2147483647 overflows even 64 bits.
         with([](BmpLayout& s) {
             s.width = INT32_MAX;
             s.height = INT32_MAX;
         }),
         large + "2147483647 \u00d7 2147483647 pixels"},
        {"MostNegativeHeight", with([](BmpLayout& s) { s.height = INT32_MIN; }),
         large + "20 \u00d7 2147483648 pixels"},
        {"JustOverSignedImageSize",
         // 24-bit rows of 46344 pixels take 139032 bytes; 15446 rows make 2147488272.
         with([](BmpLayout& s) {
             s.width = 46344;
             s.height = 15446;
         }),
         large + "46344 \u00d7 15446 pixels"},
        {"OverPixelLimit", good, large + "20 \u00d7 40 pixels, above the limit of 799 pixels", 799},
        {"DefaultPixelLimit",
         [&] {
             BmpLayout s = rle;
             s.width = 16385;
             s.height = 16384;
             s.pixels = {0, 1};
             return BuildBmp(s);
         }(),
         large + "16385 \u00d7 16384 pixels, above the limit of 268435456 pixels",
         kDefaultMaxPixels},
        {"PixelDataCut", Cut(good, 54 + 1000),
         x + "truncated: pixel data needs 2400 bytes, 1000 present"},
        {"OffsetPastTheEnd", with([](BmpLayout& s) { s.offBits = 100000; }),
         x + "truncated: pixel data needs 2400 bytes, 0 present"},
        {"OffsetInsideHeaders", with([](BmpLayout& s) { s.offBits = 20; }),
         x + "bad header: pixel data offset 20 lies inside the headers"},
        {"MasksMissing",
         Cut(with([](BmpLayout& s) {
                 s.bitCount = 16;
                 s.compression = kBitfields;
             }),
             54),
         x + "truncated: its header needs 66 bytes, 54 present"},
        {"RleEndsBeforeTheLastRow",
         [&] {
             BmpLayout s = rle;
             s.pixels = {4, 0, 0, 0}; // one row, end of line, then nothing
             return BuildBmp(s);
         }(),
         x + "corrupt compressed data: it ends before the last row"},
        {"RleRunPastThePadding",
         [&] {
             BmpLayout s = rle;
             s.pixels = {9, 0, 0, 1}; // nine pixels in a row stored as four bytes
             return BuildBmp(s);
         }(),
         x + "corrupt compressed data"},
        {"RleDeltaPastTheTop",
         [&] {
             BmpLayout s = rle;
             s.pixels = {0, 2, 0, 5, 1, 0, 0, 1}; // delta five rows up, then a pixel
             return BuildBmp(s);
         }(),
         x + "corrupt compressed data"},
        {"RleNoData", [&] { return BuildBmp(rle); }(),
         x + "corrupt compressed data: it ends before the last row"},
        {"Os2Huffman", with([](BmpLayout& s) {
             s.headerSize = 64;
             s.bitCount = 1;
             s.compression = 3;
         }),
         x + "unsupported compression (Huffman 1D)"},
        {"Os2Rle24", with([](BmpLayout& s) {
             s.headerSize = 64;
             s.compression = 4;
         }),
         x + "unsupported compression (RLE24)"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedBmp, ::testing::ValuesIn(ErrorCases()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LoadBmpFile, MissingFileOrFolderIsReported) {
    TempDir dir;
    TFastBMP bmp;
    auto error = [&](const std::string& path) {
        try {
            bmp.LoadBmpFile(path);
        } catch (const QuimbrelError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const std::string missing = dir / "missing.bmp";
    EXPECT_EQ(error(missing), "'" + missing + "': No such file or directory");
    EXPECT_EQ(error(dir.path().string()), "'" + dir.path().string() + "': Is a directory");
    EXPECT_EQ(bmp.Width, 0);
}

// Callers decide by the kind: a broken file, a valid one not read here, and a
// file the system refuses are told apart.
TEST(LoadBmpFile, RefusalsCarryTheirKind) {
    TempDir dir;
    BmpLayout deep;
    deep.width = 2;
    deep.height = 2;
    deep.bitCount = 64;
    deep.pixels.assign(64, 0);
    const std::vector<uint8_t> notBmp{'P', 'K', 3, 4};
    const std::vector<uint8_t> tooDeep = BuildBmp(deep);
    auto kind = [](auto load) {
        try {
            load();
        } catch (const QuimbrelError& e) {
            return std::optional<ErrorKind>(e.Kind());
        }
        return std::optional<ErrorKind>();
    };
    TFastBMP bmp;
    EXPECT_EQ(kind([&] { bmp.LoadBmpMemory(notBmp.data(), notBmp.size(), "x.bmp"); }),
              ErrorKind::Malformed);
    EXPECT_EQ(kind([&] { bmp.LoadBmpMemory(tooDeep.data(), tooDeep.size(), "x.bmp"); }),
              ErrorKind::Unsupported);
    EXPECT_EQ(kind([&] { bmp.LoadBmpFile(dir / "missing.bmp"); }), ErrorKind::File);
    EXPECT_EQ(kind([&] { bmp.SaveBmpFile(dir / "no-such-folder/x.bmp"); }), ErrorKind::File);
}

TEST(LoadBmpFile, FileAndMemoryGiveTheSamePicture) {
    TempDir dir;
    const std::vector<uint8_t> bytes = LoadCases()[2].file;
    WriteAll(dir.path() / "m.bmp", bytes);
    TFastBMP fromFile;
    TFastBMP fromMemory;
    fromFile.LoadBmpFile(dir / "m.bmp");
    fromMemory.LoadBmpMemory(bytes.data(), bytes.size(), "m.bmp");
    ASSERT_EQ(fromFile.ImageSize, fromMemory.ImageSize);
    EXPECT_EQ(std::memcmp(fromFile.Bits, fromMemory.Bits, static_cast<size_t>(fromFile.ImageSize)),
              0);
}

// A header that claims far more pixel data than the file holds is refused
// before memory for the picture is taken: with the address space capped well
// below the claimed 1.5 GB, the reader must still give the truncation reason.
TEST(LoadBmpFile, TruncatedClaimIsRefusedBeforeAllocating) {
    TempDir dir;
    BmpLayout layout;
    layout.width = 23000;
    layout.height = 23000; // 24-bit rows of 69000 bytes: 1587000000 bytes in all
    layout.pixels.assign(4096, 0xFF);
    const std::string path = dir / "claims.bmp";
    WriteAll(path, BuildBmp(layout));
    // No pixel limit: the claim itself must be caught.
    EXPECT_EQ(LoadRefusedUnderCap(path, 0, size_t{512} << 20,
                                  "'" + path +
                                      "': truncated: pixel data needs 1587000000 bytes, "
                                      "4096 present",
                                  ErrorKind::Malformed),
              kRefusedAsWanted);
}

// A folder chain longer than the system's path limit, with a UTF-8 file name.
TEST(BmpPaths, LongPathsAndUtf8Names) {
    TempDir dir;
    std::string path = dir.path().string();
    const std::string level(200, 'd');
    std::vector<std::string> chain;
    int base = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(base, 0);
    for (int i = 0; i < 25; ++i) { // 25 x 201 bytes: past 4096
        ASSERT_EQ(mkdirat(base, level.c_str(), 0755), 0);
        const int next = openat(base, level.c_str(), O_RDONLY | O_DIRECTORY);
        close(base);
        ASSERT_GE(next, 0);
        base = next;
        path += "/" + level;
    }
    const std::string name = path + "/Bild \xc3\xa4\xc3\xb6 \xe5\x9b\xbe.bmp";
    ASSERT_GT(name.size(), 4096u);

    TFastBMP bmp;
    bmp.SetDimensions(3, 2);
    FillPattern(bmp, 3);
    bmp.SaveBmpFile(name);
    bmp.SaveBmpFile(name); // again: replaces the file beside itself
    TFastBMP back;
    back.LoadBmpFile(name);
    EXPECT_EQ(back.Width, 3);
    EXPECT_EQ(std::memcmp(back.Rows[0], bmp.Rows[1], 9), 0);

    // Clean up from the innermost folder out; std::filesystem cannot name it.
    EXPECT_EQ(unlinkat(base, "Bild \xc3\xa4\xc3\xb6 \xe5\x9b\xbe.bmp", 0), 0);
    for (int i = 0; i < 25; ++i) {
        const int parent = openat(base, "..", O_RDONLY | O_DIRECTORY);
        close(base);
        base = parent;
        EXPECT_EQ(unlinkat(base, level.c_str(), AT_REMOVEDIR), 0);
    }
    close(base);
}

} // namespace
