#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <climits>
#include <cstdio>
#include <ctime>

namespace file {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd() {
    Close();
}

int Fd::Close() {
    if (fd_ < 0) {
        return 0;
    }
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close() fails (also on EINTR), so
    // it is never retried.
    return ::close(fd) == 0 ? 0 : errno;
}

namespace {

// Largest single read or write request; the kernel caps one call at just under
// 2 GiB anyway.
constexpr size_t kMaxIo = size_t{1} << 30;
// Symbolic links followed before giving up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// Saves in progress, so that SIGINT, SIGTERM and SIGHUP never leave a
// temporary file behind or a file written in place half new, half old.
//
// While a save runs, our handler stands in for the program's: where the
// program would die of the signal (the default action), the temporary files
// of the saves under way are removed first and the signal is then taken as
// the program would have taken it; during a write in place the signal waits
// until that write is over. A program that handles the signal itself gets it
// at once (it goes on, and so does the save).
namespace saves {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSlots = 64;
constexpr size_t kNameBytes = 256;

struct Slot {
    std::atomic<int> dir{-1}; // -1: free
    char name[kNameBytes] = {};
};

Slot g_slots[kSlots];
std::atomic<int> g_inPlace{0};
std::atomic<int> g_pending{0}; // a bit per deferred signal
struct sigaction g_previous[3];
std::mutex g_mutex; // installing and restoring the handlers
int g_active = 0;   // saves under way

int IndexOf(int sig) {
    for (int i = 0; i < 3; ++i) {
        if (kSignals[i] == sig) {
            return i;
        }
    }
    return -1;
}

void RemoveTemporaries() {
    for (Slot& s : g_slots) {
        const int dir = s.dir.load();
        if (dir >= 0) {
            ::unlinkat(dir, s.name, 0);
        }
    }
}

// The signal as the program would have taken it.
void Deliver(int sig, siginfo_t* info, void* context) {
    const int i = IndexOf(sig);
    const struct sigaction& old = g_previous[i];
    if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction != nullptr) {
        old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler == SIG_IGN) {
        return;
    }
    if (old.sa_handler == SIG_DFL) {
        RemoveTemporaries();
        // Dies of the signal as it would have, once the handler returns.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        ::raise(sig);
        return;
    }
    old.sa_handler(sig);
}

void Handler(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    if (g_inPlace.load() > 0) {
        g_pending.fetch_or(1 << IndexOf(sig));
    } else {
        Deliver(sig, info, context);
    }
    errno = saved;
}

void Begin() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_active++ > 0) {
        return;
    }
    struct sigaction ours {};
    ours.sa_sigaction = Handler;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (int sig : kSignals) {
        sigaddset(&ours.sa_mask, sig);
    }
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], &ours, &g_previous[i]);
    }
}

// Takes a deferred signal once no write in place runs.
void TakePending() {
    if (g_inPlace.load() > 0) {
        return;
    }
    const int pending = g_pending.exchange(0);
    for (int i = 0; i < 3; ++i) {
        if ((pending & (1 << i)) != 0) {
            ::raise(kSignals[i]);
        }
    }
}

void End() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    TakePending();
    if (--g_active > 0) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

// One save while it lives: the handlers in place, and the temporary file, if
// any, known to them.
class Guard {
public:
    Guard() { Begin(); }
    ~Guard() {
        Forget();
        End();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    void Temporary(int dir, const std::string& name) {
        if (name.size() >= kNameBytes) {
            return;
        }
        for (int i = 0; i < kSlots; ++i) {
            int expected = -1;
            // Claimed with a placeholder, filled, then published.
            if (g_slots[i].dir.compare_exchange_strong(expected, -2)) {
                std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
                g_slots[i].dir.store(dir);
                slot_ = i;
                return;
            }
        }
    }
    void Forget() {
        if (slot_ >= 0) {
            g_slots[slot_].dir.store(-1);
            slot_ = -1;
        }
    }

private:
    int slot_ = -1;
};

// Defers the signals while it lives.
class InPlace {
public:
    InPlace() { g_inPlace.fetch_add(1); }
    ~InPlace() {
        g_inPlace.fetch_sub(1);
        TakePending();
    }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
};

} // namespace saves


int OpenAt(int base, const char* name, int flags, mode_t mode, Fd& out) {
    int fd;
    do {
        fd = ::openat(base, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    out = Fd(fd);
    return 0;
}

// Splits a path into its folder and last component: "a/b.bmp" -> ("a", "b.bmp"),
// "b.bmp" -> (".", "b.bmp"), "/b.bmp" -> ("/", "b.bmp"). The last component is
// empty when the path ends in a slash.
void SplitPath(const std::string& path, std::string& dir, std::string& leaf) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        leaf = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        leaf = path.substr(slash + 1);
    }
}

// Opens the folder `path` relative to `base`. A path the kernel would refuse as
// too long is walked one component at a time, each step relative to the last.
// The folder is opened for reading where allowed (so it can be flushed), else
// only as a location.
int OpenDir(int base, const std::string& path, Fd& out) {
    if (path.size() < PATH_MAX) {
        const int e = OpenAt(base, path.c_str(), O_RDONLY | O_DIRECTORY, 0, out);
        if (e != EACCES) {
            return e;
        }
        return OpenAt(base, path.c_str(), O_PATH | O_DIRECTORY, 0, out);
    }
    Fd cur;
    size_t pos = 0;
    if (path[0] == '/') {
        if (int e = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0, cur)) {
            return e;
        }
    } else if (int e = OpenAt(base, ".", O_PATH | O_DIRECTORY, 0, cur)) {
        return e;
    }
    while (pos < path.size()) {
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        size_t end = path.find('/', pos);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string component = path.substr(pos, end - pos);
        Fd next;
        if (int e = OpenAt(cur.get(), component.c_str(), O_PATH | O_DIRECTORY, 0, next)) {
            return e;
        }
        cur = std::move(next);
        pos = end;
    }
    if (OpenAt(cur.get(), ".", O_RDONLY | O_DIRECTORY, 0, out) == 0) {
        return 0;
    }
    out = std::move(cur);
    return 0;
}

int OpenParent(int base, const std::string& path, Fd& dir, std::string& leaf) {
    std::string dirPath;
    SplitPath(path, dirPath, leaf);
    return OpenDir(base, dirPath, dir);
}

int ReadLink(const Fd& dir, const std::string& leaf, std::string& target) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir.get(), leaf.c_str(), buf.data(), buf.size());
        if (n < 0) {
            return errno;
        }
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            target = std::move(buf);
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
}

// Follows the last component through symbolic links until it names something
// that is not a link (or nothing yet): `dir` and `leaf` then name the link's
// final destination.
int ResolveLinks(Fd& dir, std::string& leaf) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st {};
        if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(st.st_mode)) {
            return 0;
        }
        std::string target;
        if (int e = ReadLink(dir, leaf, target)) {
            return e;
        }
        Fd next;
        if (int e = OpenParent(dir.get(), target, next, leaf)) {
            return e;
        }
        dir = std::move(next);
    }
    return ELOOP;
}

// A name for the new file beside `leaf`: hidden, unlikely to clash, and short
// enough for the folder even when `leaf` itself is as long as a name may be.
std::string TempName(const std::string& leaf, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const auto mix = static_cast<unsigned long>(ts.tv_nsec) ^
                     (static_cast<unsigned long>(::getpid()) << 16) ^
                     static_cast<unsigned long>(counter++ * 2654435761u) ^ attempt;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08lx.tmp", mix & 0xFFFFFFFFul);
    return "." + leaf.substr(0, 200) + suffix;
}

int CreateTemp(const Fd& dir, const std::string& leaf, Fd& out, std::string& name) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        name = TempName(leaf, attempt);
        const int e = OpenAt(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666, out);
        if (e != EEXIST) {
            return e;
        }
    }
    return EEXIST;
}

int WriteChunks(const Fd& fd, const Chunk* chunks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (int e = WriteAll(fd, chunks[i].data, chunks[i].size)) {
            return e;
        }
    }
    return 0;
}

int SyncFd(const Fd& fd) {
    int r;
    do {
        r = ::fsync(fd.get());
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// Reserves the first `size` bytes of the file on disk, growing it where it is
// shorter, so that writing them cannot run out of space. On a failure the file
// keeps its old size.
int Reserve(const Fd& fd, uint64_t size, uint64_t oldSize) {
    if (size == 0) {
        return 0;
    }
    const int e = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size));
    if (e != 0) {
        // A reservation cut short may have grown the file; the old length returns.
        if (::ftruncate(fd.get(), static_cast<off_t>(oldSize)) != 0) {
            return e;
        }
    }
    return e;
}

// Writes all chunks from the start of the file, over what is there.
int WriteChunksAt(const Fd& fd, const Chunk* chunks, size_t count) {
    uint64_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto* p = static_cast<const uint8_t*>(chunks[i].data);
        size_t done = 0;
        while (done < chunks[i].size) {
            const size_t want = chunks[i].size - done < kMaxIo ? chunks[i].size - done : kMaxIo;
            const ssize_t r = ::pwrite(fd.get(), p + done, want, static_cast<off_t>(at));
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return errno;
            }
            if (r == 0) {
                return ENOSPC;
            }
            done += static_cast<size_t>(r);
            at += static_cast<uint64_t>(r);
        }
    }
    return 0;
}

uint64_t TotalSize(const Chunk* chunks, size_t count) {
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        total += chunks[i].size;
    }
    return total;
}

// Writes a device or pipe as it is. It is opened without blocking (a pipe
// without a reader fails at once) and then written normally.
WriteResult WriteDevice(const Fd& dir, const std::string& leaf, const Chunk* chunks, size_t count) {
    Fd fd;
    if (int e = OpenAt(dir.get(), leaf.c_str(), O_WRONLY | O_NONBLOCK, 0666, fd)) {
        return {WriteStep::Create, e};
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {WriteStep::Create, errno};
    }
    if (int e = WriteChunks(fd, chunks, count)) {
        return {WriteStep::Write, e};
    }
    if (int e = fd.Close()) {
        return {WriteStep::Close, e};
    }
    return {};
}

// Writes an existing regular file in place: reserve, overwrite, cut to length.
WriteResult WriteInPlace(const Fd& dir, const std::string& leaf, const Chunk* chunks,
                         size_t count) {
    Fd fd;
    const saves::InPlace deferred;
    if (int e = OpenAt(dir.get(), leaf.c_str(), O_WRONLY | O_NOFOLLOW, 0, fd)) {
        return {WriteStep::Create, e};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return {WriteStep::Create, errno};
    }
    if (!S_ISREG(st.st_mode)) {
        return {WriteStep::Create, EINVAL}; // replaced by something else meanwhile
    }
    const uint64_t total = TotalSize(chunks, count);
    if (int e = Reserve(fd, total, static_cast<uint64_t>(st.st_size))) {
        return {WriteStep::Reserve, e};
    }
    if (int e = WriteChunksAt(fd, chunks, count)) {
        return {WriteStep::Write, e};
    }
    if (::ftruncate(fd.get(), static_cast<off_t>(total)) != 0) {
        return {WriteStep::Write, errno};
    }
    if (int e = SyncFd(fd)) {
        return {WriteStep::Flush, e};
    }
    if (int e = fd.Close()) {
        return {WriteStep::Close, e};
    }
    return {};
}

// Whether the caller may not write the existing file `st`: its permission bits
// deny the caller, or grant writing to nobody at all (which also binds the
// superuser, whom the system lets write anything).
bool WriteProtected(const Fd& dir, const std::string& leaf, const struct stat& st) {
    if ((st.st_mode & 0222) == 0) {
        return true;
    }
    return ::faccessat(dir.get(), leaf.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

} // namespace

int OpenRead(const std::string& path, Fd& out) {
    // Non-blocking open, so that a pipe without a writer cannot hang the reader;
    // the descriptor is set back to blocking for the reads.
    int e;
    if (path.size() < PATH_MAX) {
        e = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK, 0, out);
    } else {
        Fd dir;
        std::string leaf;
        e = OpenParent(AT_FDCWD, path, dir, leaf);
        if (e == 0) {
            e = OpenAt(dir.get(), leaf.empty() ? "." : leaf.c_str(), O_RDONLY | O_NONBLOCK, 0, out);
        }
    }
    if (e != 0) {
        return e;
    }
    const int flags = ::fcntl(out.get(), F_GETFL);
    if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

int Stat(const Fd& fd, FileInfo& out) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return errno;
    }
    out.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    out.regular = S_ISREG(st.st_mode);
    out.directory = S_ISDIR(st.st_mode);
    out.mode = static_cast<unsigned>(st.st_mode & 07777);
    return 0;
}

int ReadAt(const Fd& fd, uint64_t offset, void* buf, size_t n, size_t* got) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        const size_t want = n - done < kMaxIo ? n - done : kMaxIo;
        const ssize_t r = ::pread(fd.get(), p + done, want, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            *got = done;
            return errno;
        }
        if (r == 0) {
            break;
        }
        done += static_cast<size_t>(r);
    }
    *got = done;
    return 0;
}

int ReadScattered(const Fd& fd, uint64_t offset, const Piece* pieces, size_t count, size_t* got) {
    constexpr size_t kMaxPieces = 1024; // IOV_MAX on Linux
    iovec vec[kMaxPieces];
    size_t done = 0;
    size_t first = 0; // first piece not yet filled
    size_t skip = 0;  // bytes of it already filled
    while (first < count) {
        size_t n = 0;
        for (size_t i = first; i < count && n < kMaxPieces; ++i, ++n) {
            const size_t at = i == first ? skip : 0;
            vec[n].iov_base = static_cast<uint8_t*>(pieces[i].data) + at;
            vec[n].iov_len = pieces[i].size - at;
        }
        const ssize_t r =
            ::preadv(fd.get(), vec, static_cast<int>(n), static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            *got = done;
            return errno;
        }
        if (r == 0) {
            break;
        }
        done += static_cast<size_t>(r);
        // Move past the pieces this read filled.
        auto left = static_cast<size_t>(r);
        while (first < count && left >= pieces[first].size - skip) {
            left -= pieces[first].size - skip;
            skip = 0;
            ++first;
        }
        skip += left;
    }
    *got = done;
    return 0;
}

int WriteAll(const Fd& fd, const void* buf, size_t n) {
    const auto* p = static_cast<const uint8_t*>(buf);
    size_t done = 0;
    while (done < n) {
        const size_t want = n - done < kMaxIo ? n - done : kMaxIo;
        const ssize_t r = ::write(fd.get(), p + done, want);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (r == 0) {
            return ENOSPC; // nothing written and no reason given: the medium is full
        }
        done += static_cast<size_t>(r);
    }
    return 0;
}

WriteResult WriteFileSafely(const std::string& path, const Chunk* chunks, size_t count) {
    saves::Guard guard;
    Fd dir;
    std::string leaf;
    if (int e = OpenParent(AT_FDCWD, path, dir, leaf)) {
        return {WriteStep::Create, e};
    }
    if (int e = ResolveLinks(dir, leaf)) {
        return {WriteStep::Create, e};
    }
    if (leaf.empty() || leaf == "." || leaf == "..") {
        return {WriteStep::Create, EISDIR};
    }
    struct stat st {};
    bool exists = true;
    if (::fstatat(dir.get(), leaf.c_str(), &st, 0) != 0) {
        if (errno != ENOENT) {
            return {WriteStep::Create, errno};
        }
        exists = false;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        return {WriteStep::Create, EISDIR};
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return WriteDevice(dir, leaf, chunks, count);
    }
    if (exists && WriteProtected(dir, leaf, st)) {
        return {WriteStep::Protected, EACCES};
    }

    Fd tmp;
    std::string tmpName;
    if (int e = CreateTemp(dir, leaf, tmp, tmpName)) {
        if (exists && (e == EACCES || e == EPERM || e == EROFS)) {
            // The folder is closed to new files but the file itself is writable.
            return WriteInPlace(dir, leaf, chunks, count);
        }
        return {WriteStep::Create, e};
    }
    guard.Temporary(dir.get(), tmpName);
    auto fail = [&](WriteStep step, int e) {
        tmp.Close();
        ::unlinkat(dir.get(), tmpName.c_str(), 0);
        return WriteResult{step, e};
    };
    if (exists) {
        // The replaced file's owner where the system allows it (the superuser;
        // a group the caller belongs to), then its permission bits.
        if (::fchown(tmp.get(), st.st_uid, st.st_gid) != 0) {
            ::fchown(tmp.get(), static_cast<uid_t>(-1), st.st_gid);
        }
        if (::fchmod(tmp.get(), st.st_mode & 07777) != 0) {
            return fail(WriteStep::Create, errno);
        }
    }
    if (int e = Reserve(tmp, TotalSize(chunks, count), 0)) {
        return fail(WriteStep::Reserve, e);
    }
    if (int e = WriteChunks(tmp, chunks, count)) {
        return fail(WriteStep::Write, e);
    }
    if (int e = SyncFd(tmp)) {
        return fail(WriteStep::Flush, e);
    }
    if (int e = tmp.Close()) {
        return fail(WriteStep::Close, e);
    }
    if (::renameat(dir.get(), tmpName.c_str(), dir.get(), leaf.c_str()) != 0) {
        return fail(WriteStep::Replace, errno);
    }
    guard.Forget();
    // Makes the rename itself durable. The new file is complete and in place by
    // now, so a folder that cannot be flushed (some file systems refuse) is not
    // reported as a failed save.
    SyncFd(dir);
    WriteResult done;
    if (exists && st.st_nlink > 1) {
        done.otherNames = static_cast<uint64_t>(st.st_nlink) - 1;
    }
    return done;
}

WriteResult WriteFileInPlace(const std::string& path, const Chunk* chunks, size_t count) {
    saves::Guard guard;
    Fd dir;
    std::string leaf;
    if (int e = OpenParent(AT_FDCWD, path, dir, leaf)) {
        return {WriteStep::Create, e};
    }
    if (int e = ResolveLinks(dir, leaf)) {
        return {WriteStep::Create, e};
    }
    return WriteInPlace(dir, leaf, chunks, count);
}

} // namespace file
