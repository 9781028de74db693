// The file-system questions the model store asks: what a path is, what a
// folder holds, a file's size and modification time. Behind this small
// interface so that tests can count them, and a render can be shown to ask
// none once its voice is resolved.
//
//   const ModelFiles& files = disk_model_files();
//   if (files.kind(folder / "voice.bin") == ModelFiles::Kind::regular) ...
//   auto entries = files.list(folder);            // "<folder>: No such file ..." on failure
//
// Implementations are immutable and safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "framework/base/result.h"

namespace pelio::read_aloud {

class ModelFiles {
 public:
  enum class Kind : uint8_t { missing, regular, directory, other };

  struct Entry {
    std::filesystem::path path;
    Kind kind;  // of the entry itself: a symbolic link is `other`
  };

  struct Stamp {
    uint64_t size = 0;
    int64_t mtime_seconds = 0;
    int64_t mtime_nanoseconds = 0;
  };

  virtual ~ModelFiles() = default;
  // What `path` names, following links; `missing` also when it cannot be
  // looked at.
  virtual Kind kind(const std::filesystem::path& path) const = 0;
  // The entries directly in `dir`, in directory order; fails with
  // "<dir>: <reason>" or, for one entry, "<entry>: <reason>".
  virtual Result<std::vector<Entry>> list(const std::filesystem::path& dir) const = 0;
  // Of the file `path` names, following links; fails with "<path>: <reason>".
  virtual Result<Stamp> stamp(const std::filesystem::path& path) const = 0;
};

// The real file system.
const ModelFiles& disk_model_files();

}  // namespace pelio::read_aloud
