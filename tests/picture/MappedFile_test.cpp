// Reading through mappings: the bytes as the file holds them, a file that
// shrinks under its mapping read on as zeros and refused (never SIGBUS), faults
// of other mappings left to the signal's own action, and a large bitmap file
// read through a mapping exactly as through reads of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Pictures.h"
#include "bitmap/BitPlane.h"
#include "bitmap/BmpDecode.h"
#include "picture/MappedFile.h"
#include "picture/PictureFile.h"
#include "platform/Error.h"
#include "platform/File.h"

namespace {

class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char name[] = "/tmp/quimbrel-mapped-XXXXXX";
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        Path = name;
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ~TempFile() { ::unlink(Path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void Truncate(off_t size) const { ASSERT_EQ(::truncate(Path.c_str(), size), 0); }
    std::string Path;
};

file::Fd OpenFd(const std::string& path) {
    file::Fd fd;
    EXPECT_EQ(file::OpenRead(path, fd), 0);
    return fd;
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 1); // never 0 on the page boundaries tested
    }
    return bytes;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A bottom-up 24-bit bitmap file of w x h pixels, each grey level random with
// one in three pure white (so the window's rule finds both classes).
std::vector<uint8_t> RandomBmp24(int32_t w, int32_t h, uint32_t seed) {
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    const size_t pixels = stride * static_cast<size_t>(h);
    std::vector<uint8_t> b(54 + pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(b.size())); // file size
    Put32(b, 10, 54);                             // pixel data offset
    Put32(b, 14, 40);                             // info header size
    Put32(b, 18, static_cast<uint32_t>(w));
    Put32(b, 22, static_cast<uint32_t>(h)); // positive: bottom row first
    b[26] = 1;                              // planes
    b[28] = 24;                             // bits per pixel
    Put32(b, 34, static_cast<uint32_t>(pixels));
    std::mt19937 random(seed);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.data() + 54 + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < 3 * w; ++x) {
            const auto r = static_cast<uint32_t>(random());
            row[x] = r % 3 == 0 ? 255 : static_cast<uint8_t>(r >> 8);
        }
    }
    return b;
}

TEST(MappedFile, ShrunkFileReadsAsZerosAndIsMarkedLost) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const std::vector<uint8_t> bytes = Pattern(3 * page + 100);
    const TempFile file(bytes);
    const file::Fd fd = OpenFd(file.Path);
    const auto mapped = MappedFile::Map(fd, bytes.size());
    ASSERT_NE(mapped, nullptr);
    ASSERT_EQ(mapped->Size(), bytes.size());
    EXPECT_EQ(std::memcmp(mapped->Data(), bytes.data(), bytes.size()), 0);
    EXPECT_FALSE(mapped->Lost());

    file.Truncate(static_cast<off_t>(page));
    const volatile uint8_t* data = mapped->Data();
    EXPECT_EQ(data[page - 1], bytes[page - 1]) << "the page still in the file";
    EXPECT_EQ(data[2 * page + 5], 0) << "a page past the new end";
    EXPECT_EQ(data[bytes.size() - 1], 0);
    EXPECT_TRUE(mapped->Lost());
}

TEST(MappedFile, EmptyFileIsNotMapped) {
    const TempFile file({});
    EXPECT_EQ(MappedFile::Map(OpenFd(file.Path), 0), nullptr);
}

TEST(MappedFileDeathTest, FaultsOfOtherMappingsKeepTheSignalsAction) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const TempFile ours(Pattern(2 * page));
    const TempFile theirs(Pattern(2 * page));
    const auto mapped = MappedFile::Map(OpenFd(ours.Path), 2 * page); // the guard is in place
    ASSERT_NE(mapped, nullptr);
    EXPECT_EXIT(
        {
            const int fd = ::open(theirs.Path.c_str(), O_RDONLY);
            void* other = ::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, fd, 0);
            if (other == MAP_FAILED || ::truncate(theirs.Path.c_str(), 0) != 0) {
                std::_Exit(3);
            }
            const volatile uint8_t* p = static_cast<const uint8_t*>(other);
            std::printf("%d\n", p[page]);
            std::_Exit(0);
        },
        // Killed by the signal, or ended by a sanitizer's handler of it: not
        // read on (0) and not a failed setup (3).
        [](int status) {
            return WIFSIGNALED(status) ||
                   (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3);
        },
        "");
}

// A large bitmap file goes through a mapping; what every sink gets from it is
// what the reads of the file give (OpenFile reads with pread), with and
// without threads.
TEST(MappedFile, LargeBitmapReadsAsThroughTheFile) {
    const int32_t w = 643;
    const int32_t h = 577; // above a mebibyte of pixels, rows padded
    const TempFile file(RandomBmp24(w, h, 11));
    TFastBMP byReads;
    BufferSink readsSink(byReads, file.Path);
    DecodeBmpFile(file.Path, readsSink, kDefaultMaxPixels);

    const JobRunner threads = OwnThreads(4);
    for (const JobRunner* jobs : {static_cast<const JobRunner*>(nullptr), &threads}) {
        SCOPED_TRACE(jobs == nullptr ? "one thread" : "four threads");
        PictureFile picture(file.Path);
        ReadLimits limits;
        limits.jobs = jobs;
        TFastBMP mapped;
        picture.LoadPicture(mapped, limits);
        EXPECT_TRUE(SameBlock(byReads, mapped));
        BitPlane plane;
        picture.LoadBitPlane(plane, WhiteRule{}, limits);
        const BitPlane want = MakeBitPlane(byReads);
        EXPECT_EQ(plane.Width, w);
        EXPECT_EQ(plane.Height, h);
        EXPECT_TRUE(plane.Bits == want.Bits);
    }
}

// Shrinks the file when the decoder starts delivering rows: by then the
// mapping is made and the size checked.
class ShrinkingSink : public BitPlaneSink {
public:
    ShrinkingSink(BitPlane& plane, const TempFile& file) : BitPlaneSink(plane, {}), File(file) {}
    void Begin(int32_t width, int32_t height) override {
        File.Truncate(200);
        BitPlaneSink::Begin(width, height);
    }

private:
    const TempFile& File;
};

TEST(MappedFile, BitmapThatShrinksWhileReadIsRefused) {
    const TempFile file(RandomBmp24(700, 600, 5));
    const uint64_t size = 54 + 2100 * 600;
    BitPlane plane;
    ShrinkingSink sink(plane, file);
    PictureFile picture(file.Path);
    try {
        picture.Read(sink);
        FAIL() << "read a file that shrank";
    } catch (const QuimbrelError& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::Malformed);
        EXPECT_EQ(std::string(e.what()), "'" + file.Path + "': truncated: the file shrank from " +
                                             std::to_string(size) +
                                             " to 200 bytes while it was read");
    }
}

} // namespace
