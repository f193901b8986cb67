// Writing a whole file safely (file::WriteFileSafely), with a failure reported
// as the project's error. Every file the programs write goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/File.h"

// Replaces the file at `path` with the chunks' bytes, in order, or throws
// QuimbrelError (File, "'PATH': reason") and leaves an existing file as it was.
// Returns a warning for the caller to pass on, or "": "'PATH': replaced under
// this name only; its N other names (hard links) keep the old contents".
std::string WriteWholeFile(const std::string& path, const file::Chunk* chunks, size_t count);
// The same for one run of bytes.
std::string WriteWholeFile(const std::string& path, std::string_view bytes);

// The warning of a result with other names, or "".
std::string OtherNamesWarning(const std::string& path, const file::WriteResult& result);
