// Our stand-in for the platform's plain file calls: open by name, read at a
// position, write, flush and close, on POSIX descriptors. Names are byte
// strings (UTF-8 on this system) and may be of any length: a path longer than
// the system's limit is walked one folder at a time.
//
// Every call reports 0 on success or an errno value; callers word the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace file {

// An owned descriptor, closed on destruction (a close error there is lost; call
// Close() where it matters).
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor; 0 or the errno of close().
    int Close();

private:
    int fd_ = -1;
};

struct FileInfo {
    uint64_t size = 0;
    bool regular = false;
    bool directory = false;
    unsigned mode = 0; // permission bits (07777)
};

// Opens an existing file for reading.
int OpenRead(const std::string& path, Fd& out);

int Stat(const Fd& fd, FileInfo& out);

// Reads up to n bytes at `offset`, looping over partial reads; *got < n only at
// the end of the file.
int ReadAt(const Fd& fd, uint64_t offset, void* buf, size_t n, size_t* got);

// One piece of memory a scattered read fills.
struct Piece {
    void* data = nullptr;
    size_t size = 0;
};

// Reads the bytes at `offset` into the pieces in order, as one stream, looping
// over partial reads; *got (the bytes read in all) falls short only at the end
// of the file.
int ReadScattered(const Fd& fd, uint64_t offset, const Piece* pieces, size_t count, size_t* got);

// Writes all n bytes at the current position, looping over partial writes.
int WriteAll(const Fd& fd, const void* buf, size_t n);

// One piece of the bytes WriteFileSafely writes, in order.
struct Chunk {
    const void* data = nullptr;
    size_t size = 0;
};

// Which step of writing a file failed.
enum class WriteStep { None, Protected, Create, Reserve, Write, Flush, Close, Replace };

struct WriteResult {
    WriteStep step = WriteStep::None;
    int error = 0; // errno
    // A target of more than one name (hard links) was replaced under this
    // name only: its other names (this many) keep the old contents.
    uint64_t otherNames = 0;
    bool ok() const { return step == WriteStep::None; }
};

// Writes `chunks` as the whole content of the file at `path` without ever
// destroying an existing file on a failure:
//  - a regular file that is write-protected (its permission bits deny the
//    caller, or grant nobody writing) is refused (Protected, EACCES);
//  - the bytes go to a new file beside the target (same folder, exclusive
//    create, the old file's owner where the system allows and its permission
//    bits), whose whole size is reserved before a byte is written, are flushed
//    to disk and then renamed over the target; on any failure the new file is
//    removed;
//  - where the folder does not allow new files but the file itself is writable,
//    the file is written in place: the whole new size is reserved first (a
//    failure there leaves the file as it was), then the bytes are written over
//    the old ones without truncating, and the file is cut to length last. Only
//    a write that fails after the reservation (an I/O error) can leave it
//    changed;
//  - a target that exists but is not a regular file (a device, a pipe) is
//    written in place as it is.
// A symbolic link is followed and its destination replaced. A target with
// more than one hard link is replaced under this name; its other names keep
// the old contents, which the result says (otherNames).
//
// Signals: while a save runs, SIGINT, SIGTERM and SIGHUP that would end the
// program (their default action) first remove the temporary files of every
// save under way, so that the target is the old file or the new one, whole,
// under its name; over a write in place they wait until the write is over
// and are then taken. A program that handles these signals itself gets them
// as always. What cannot be caught still can do harm: SIGKILL (or a crash)
// during a save beside the file leaves the old file intact but the hidden
// temporary file ".NAME.XXXXXXXX.tmp" behind; SIGKILL during a write in place
// leaves the file mixed, the new bytes from the start up to where the write
// had got and the old bytes after them, at the greater of the two lengths. A
// power cut may in addition lose what was written but not yet flushed: a
// save beside the file leaves the old file or the new one (the new file is
// flushed before the rename; the rename itself is flushed after), a write in
// place any mixture of old and new blocks.
WriteResult WriteFileSafely(const std::string& path, const Chunk* chunks, size_t count);

// The write in place of WriteFileSafely, whatever the folder allows: reserve,
// overwrite, cut to length, flush, signals deferred over it.
WriteResult WriteFileInPlace(const std::string& path, const Chunk* chunks, size_t count);

} // namespace file
