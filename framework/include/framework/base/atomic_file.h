// Whole-file writes that a crash cannot leave half done: the bytes go to a
// temporary file "<name>.tmp-<pid>-<n>" in the same folder, are flushed, and
// replace the target by rename. Missing parent folders are created. A process
// killed between the two leaves its temporary file behind;
// remove_stale_temporaries clears those of writers that are gone.
//
// Safe from any thread; two writers of one path race only on which one wins.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

#include "framework/base/result.h"

namespace pelio::fs {

Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The writer's process id when `file_name` is a temporary file name of
// write_atomic ("<name>.tmp-<pid>-<n>", name not empty).
std::optional<pid_t> temporary_file_writer(std::string_view file_name);

// Removes the regular files in `folder` and the folders below it (links are
// not followed) that are write_atomic's temporary files of a process no
// longer running; folders in `skip` are left alone. Answers how many went.
size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& skip = {});

// Reads a whole file; the error is the operating system's text with its
// code, "No such file or directory (os error 2)".
Result<std::string> read_all(const std::filesystem::path& path);
Result<std::vector<uint8_t>> read_bytes(const std::filesystem::path& path);

}  // namespace pelio::fs
