// A file's bytes read through a mapping of the page cache instead of copies
// into buffers of our own, for the large uncompressed pictures where that copy
// is a good part of the read.
//
// A mapped file that shrinks while it is mapped would stop the process with
// SIGBUS at the first page past its new end. Every mapping made here is
// guarded: a handler of SIGBUS (installed with the first mapping, kept) puts
// a page of zeros where such a page was and marks the mapping as having lost
// bytes, so that the reader reads on and refuses the picture afterwards.
// Faults outside these mappings go to whatever handled SIGBUS before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/File.h"

class MappedFile {
public:
    // The first `size` bytes of the regular file open at `fd`, mapped for
    // reading; null where that cannot be had (an empty file, a system
    // without mappings, a mapping refused, every guard slot in use).
    static std::unique_ptr<MappedFile> Map(const file::Fd& fd, uint64_t size);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* Data() const { return Data_; }
    size_t Size() const { return Size_; }
    // Whether some page of the mapping was gone when it was read (the file
    // shrank under it): those bytes read as zero.
    bool Lost() const;

private:
    MappedFile(uint8_t* data, size_t size, int slot) : Data_(data), Size_(size), Slot_(slot) {}
    uint8_t* Data_;
    size_t Size_;
    int Slot_;
};
