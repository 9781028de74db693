/*
 * Answers the model store's questions from the real file system, through one stateless object that
 * all callers share.
 */
#include "read_aloud/store/model_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace pelio::read_aloud {

namespace fs = std::filesystem;

namespace {

ModelFiles::Kind kind_of(fs::file_status status) {
  if (fs::is_regular_file(status)) return ModelFiles::Kind::regular;
  if (fs::is_directory(status)) return ModelFiles::Kind::directory;
  if (fs::exists(status)) return ModelFiles::Kind::other;
  return ModelFiles::Kind::missing;
}

class DiskModelFiles final : public ModelFiles {
 public:
  Kind kind(const fs::path& path) const override {
    std::error_code ec;
    // The error code is not read: a failed look yields a status that kind_of turns into `missing`.
    return kind_of(fs::status(path, ec));
  }

  Result<std::vector<Entry>> list(const fs::path& dir) const override {
    std::vector<Entry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Err(dir.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return Err(dir.string() + ": " + ec.message());
      // Looks at the entry itself, not at a link's target; with status() a link to a folder would
      // be listed as a folder and walked into.
      fs::file_status status = it->symlink_status(ec);
      if (ec) return Err(it->path().string() + ": " + ec.message());
      out.push_back({it->path(), fs::is_symlink(status) ? Kind::other : kind_of(status)});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // shows only here.
    if (ec) return Err(dir.string() + ": " + ec.message());
    return out;
  }

  Result<Stamp> stamp(const fs::path& path) const override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Err(path.string() + ": " + std::strerror(errno));
    return Stamp{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<int64_t>(st.st_mtim.tv_nsec)};
  }
};

}  // namespace

const ModelFiles& disk_model_files() {
  // Built on first use, once even when threads race, and kept until the program ends, so callers
  // may hold the reference.
  static const DiskModelFiles files;
  return files;
}

}  // namespace pelio::read_aloud
