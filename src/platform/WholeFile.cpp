/*
 * Wraps file::WriteFileSafely: a failure is thrown as a FileError worded by the step that failed,
 * and a success returns a warning, empty when the file had no other names. The overload for a
 * single run of bytes passes it on as one chunk and so takes the same path.
 */
#include "platform/WholeFile.h"

#include <system_error>

#include "platform/Error.h"

std::string OtherNamesWarning(const std::string& path, const file::WriteResult& result) {
    if (!result.ok() || result.otherNames == 0) {
        return {};
    }
    const std::string n = std::to_string(result.otherNames);
    // With otherNames 2 the middle reads "its 2 other names (hard links) keep"; for 1 the number
    // is left out.
    return Quoted(path) + ": replaced under this name only; its " +
           (result.otherNames == 1 ? "other name (a hard link) keeps"
                                   : n + " other names (hard links) keep") +
           " the old contents";
}

std::string WriteWholeFile(const std::string& path, const file::Chunk* chunks, size_t count) {
    const file::WriteResult r = file::WriteFileSafely(path, chunks, count);
    if (r.ok()) {
        return OtherNamesWarning(path, r);
    }
    const std::string why = std::generic_category().message(r.error);
    switch (r.step) {
    case file::WriteStep::Protected:
        throw FileError(ErrorKind::File, path, "the file is write-protected and was not replaced");
    case file::WriteStep::Reserve:
        throw FileError(ErrorKind::File, path, "no room for the new contents: " + why);
    case file::WriteStep::Flush:
        throw FileError(ErrorKind::File, path, "cannot flush to disk: " + why);
    case file::WriteStep::Close:
        throw FileError(ErrorKind::File, path, "cannot close: " + why);
    case file::WriteStep::Replace:
        throw FileError(ErrorKind::File, path, "cannot replace the existing file: " + why);
    // These steps have no wording of their own, so the system's message alone is the reason.
    // Listing them without a default lets the compiler warn about an unhandled new step.
    case file::WriteStep::Create:
    case file::WriteStep::Write:
    case file::WriteStep::None:
        break;
    }
    throw FileError(ErrorKind::File, path, why);
}

std::string WriteWholeFile(const std::string& path, std::string_view bytes) {
    const file::Chunk chunk{bytes.data(), bytes.size()};
    return WriteWholeFile(path, &chunk, 1);
}
