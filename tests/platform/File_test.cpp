// Saving a file: a signal during a save leaves the old file or the new one
// under the final name, never a mix and no temporary file; a hard-linked
// target is replaced with a warning that its other names keep the old bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/WholeFile.h"

namespace {

namespace fs = std::filesystem;

class Saves : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "savetest.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* leaf) const { return (dir_ / leaf).string(); }
    std::vector<std::string> Leaves() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }
    fs::path dir_;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Contents that tell old from new from any mix of the two: every byte the same.
std::string Contents(char c) {
    return std::string(size_t{48} << 20, c);
}

enum class Route { Beside, InPlace };

// A child saving the file over and over (A, B, A, ...) is sent `sig` once a
// save is seen under way; whatever it was doing, the file is then all A or
// all B, no temporary file is left, and the child died of the signal.
void InterruptSaves(const std::string& target, int sig, Route path,
                    const std::vector<std::string>& leavesBefore, const std::function<std::vector<std::string>()>& leaves) {
    const std::string a = Contents('A');
    const std::string b = Contents('B');
    const pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0;; ++i) {
            const std::string& bytes = i % 2 == 0 ? b : a;
            const file::Chunk chunk{bytes.data(), bytes.size()};
            const file::WriteResult r = path == Route::Beside
                                            ? file::WriteFileSafely(target, &chunk, 1)
                                            : file::WriteFileInPlace(target, &chunk, 1);
            if (!r.ok()) {
                _exit(3);
            }
        }
    }
    ASSERT_GT(pid, 0);
    // Beside the file: wait for the temporary file. In place: for the first
    // byte of the new contents.
    for (;;) {
        if (path == Route::Beside && leaves().size() > leavesBefore.size()) {
            break;
        }
        if (path == Route::InPlace) {
            std::ifstream in(target, std::ios::binary);
            if (in.get() == 'B') {
                break;
            }
        }
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    const std::string now = Slurp(target);
    EXPECT_TRUE(now == a || now == b) << "a mixed file: " << now.size() << " bytes, first "
                                      << now.front() << ", last " << now.back();
    EXPECT_EQ(leaves(), leavesBefore) << "a temporary file is left";
}

TEST_F(Saves, SignalsLeaveOldOrNewAndNoTemporaryFile) {
    for (const Route path : {Route::Beside, Route::InPlace}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(path == Route::Beside ? "beside" : "in place") + ", signal " +
                         std::to_string(sig));
            const std::string target = Path("picture.bmp");
            std::ofstream(target, std::ios::binary) << Contents('A');
            InterruptSaves(target, sig, path, Leaves(), [this] { return Leaves(); });
        }
    }
}

// Outside a save the program's own dispositions stand: a handler installed
// before a save is there after it.
TEST_F(Saves, HandlersAreRestoredAfterASave) {
    struct sigaction mine {};
    mine.sa_handler = [](int) {};
    sigemptyset(&mine.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGHUP, &mine, &before), 0);
    WriteWholeFile(Path("x"), "bytes");
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGHUP, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, mine.sa_handler);
}

TEST_F(Saves, HardLinkedTargetIsReplacedWithAWarning) {
    const std::string target = Path("a.csv");
    const std::string other = Path("b.csv");
    std::ofstream(target) << "old";
    ASSERT_EQ(link(target.c_str(), other.c_str()), 0);
    const std::string warning = WriteWholeFile(target, "new");
    EXPECT_EQ(Slurp(target), "new");
    EXPECT_EQ(Slurp(other), "old");
    EXPECT_EQ(warning, "'" + target +
                           "': replaced under this name only; its other name (a hard link) "
                           "keeps the old contents");
    EXPECT_EQ(WriteWholeFile(target, "newer"), "") << "one name left: nothing to say";
}

} // namespace
