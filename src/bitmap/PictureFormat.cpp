/*
 * Tells BMP and TIFF data apart by leading bytes and opens picture files for a reader. The file
 * sniffer reads four bytes and hands them to the buffer sniffer, turning failures into Other,
 * while OpenPictureFile throws on them.
 */
#include "bitmap/PictureFormat.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/Error.h"
#include "platform/File.h"

PictureFormat SniffPictureFormat(const uint8_t* bytes, size_t count) {
    // Two bytes settle BMP; the TIFF test needs four, so each count check precedes its reads.
    if (count >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        return PictureFormat::Bmp;
    }
    if (count >= 4) {
        const bool little =
            std::memcmp(bytes, "II", 2) == 0 && bytes[3] == 0 && (bytes[2] == 42 || bytes[2] == 43);
        const bool big =
            std::memcmp(bytes, "MM", 2) == 0 && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
        if (little || big) {
            return PictureFormat::Tiff;
        }
    }
    return PictureFormat::Other;
}

PictureFormat SniffPictureFile(const std::string& path) {
    file::Fd fd;
    if (file::OpenRead(path, fd) != 0) {
        return PictureFormat::Other;
    }
    uint8_t head[4] = {};
    size_t got = 0;
    if (file::ReadAt(fd, 0, head, sizeof head, &got) != 0) {
        return PictureFormat::Other;
    }
    return SniffPictureFormat(head, got);
}

file::Fd OpenPictureFile(const std::string& path, file::FileInfo& info) {
    const auto refuse = [&](int e) {
        throw FileError(ErrorKind::File, path, std::generic_category().message(e), e);
    };
    file::Fd fd;
    if (const int e = file::OpenRead(path, fd); e != 0) {
        refuse(e);
    }
    // Queried through the open descriptor, so `info` describes the file actually opened.
    if (const int e = file::Stat(fd, info); e != 0) {
        refuse(e);
    }
    // Tested before `regular`, otherwise a directory would get the vaguer message below.
    if (info.directory) {
        refuse(EISDIR);
    }
    if (!info.regular) {
        throw FileError(ErrorKind::File, path, "not a regular file");
    }
    return fd;
}
