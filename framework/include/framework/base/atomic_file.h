// Whole-file writes that a crash cannot leave half done: the bytes go to a
// temporary file in the same folder, are flushed, and replace the target by
// rename. Missing parent folders are created.
//
// Safe from any thread; two writers of one path race only on which one wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "framework/base/result.h"

namespace pelio::fs {

Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file; the error is the operating system's text with its
// code, "No such file or directory (os error 2)".
Result<std::string> read_all(const std::filesystem::path& path);
Result<std::vector<uint8_t>> read_bytes(const std::filesystem::path& path);

}  // namespace pelio::fs
