// Writing a whole file safely (file::WriteFileSafely), with a failure reported
// as the project's error. Every file the programs write goes through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/File.h"

// Replaces the file at `path` with the chunks' bytes, in order, or throws
// QuimbrelError (File, "'PATH': reason") and leaves an existing file as it was.
void WriteWholeFile(const std::string& path, const file::Chunk* chunks, size_t count);
// The same for one run of bytes.
void WriteWholeFile(const std::string& path, std::string_view bytes);
