// Unpacks a downloaded model archive (bzip2-compressed tar, read by
// libarchive) into the model store, keeping every write inside it.
//
//   auto file = open_archive_file(store / "voice.tar.bz2");   // "Open error: " on failure
//   Status s = unpack_model_archive(*file, store, state.download_cancel_requested);
//
// Member paths are taken relative to the destination: leading "/" and "."
// parts are dropped, members with a ".." part or an empty path are skipped.
// Parent folders are created one by one and each must resolve (following
// links) inside the destination, else "trying to unpack outside of
// destination path: <dest>". An existing entry is unlinked before a member
// replaces it, so a file is never written through a link. Symbolic links
// keep their stored target; hard links must name an existing entry inside
// the destination. Folders are applied last, deepest first. Files keep their
// nine permission bits and modification time, never owner or attributes.
// Devices and pipes are skipped. Sizes and member counts are bounded.
//
// Runs on the calling thread; `cancel` is read before each read of the
// compressed stream ("TTS model extraction cancelled").
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "framework/base/result.h"

namespace pelio::read_aloud {

struct UnpackLimits {
  std::uint64_t max_total_bytes = std::uint64_t{8} << 30;  // unpacked file data
  std::uint64_t max_members = 100'000;
};

// An open archive file; closes itself.
class ArchiveFile {
 public:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  ArchiveFile(ArchiveFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ~ArchiveFile();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The error is the operating system's text.
Result<ArchiveFile> open_archive_file(const std::filesystem::path& path);

inline constexpr std::string_view kExtractionCancelled = "TTS model extraction cancelled";

// `dest` must exist. Fails with the first problem's text.
Status unpack_model_archive(const ArchiveFile& file, const std::filesystem::path& dest,
                            const std::atomic<bool>& cancel, const UnpackLimits& limits = {});

}  // namespace pelio::read_aloud
