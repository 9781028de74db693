// Book files from outside: the pending external-open queue, reading a book
// file from any local path, and hashing bytes the interface sends.
//
// ExternalOpenState lives for the whole process; its methods are safe from
// any thread. read_epub_file and calculate_file_hash block: run them on the
// blocking pool, never on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace pelio::commands::file {

class ExternalOpenState {
 public:
  explicit ExternalOpenState(std::vector<std::string> initial_paths = {})
      : pending_(std::move(initial_paths)) {}

  // Moves the whole queue out, oldest first.
  std::vector<std::string> take_paths();

  // Appends the paths not already pending; answers whether the interface
  // should be told (the listener is ready). The flag is read after the lock
  // is released, so no path can stay queued unannounced.
  bool add_paths(const std::vector<std::string>& paths);

  // Marks the listener ready, then takes the queue.
  std::vector<std::string> initialize_listener();

  bool listener_ready() const { return listener_ready_.load(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> pending_;
  std::atomic<bool> listener_ready_{false};
};

// The name ends in ".epub" in any letter case and is longer than that.
bool has_epub_suffix(std::string_view path);

inline constexpr std::string_view kOnlyEpub = "Only EPUB files are supported";

// The whole file; fails with kOnlyEpub for a name not ending in ".epub" (any
// letter case) and with the operating system's text for a failed read. A
// path holding a NUL byte is refused: the system would read another file.
Result<std::vector<uint8_t>> read_epub_file(const std::string& path);

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string calculate_file_hash(std::span<const uint8_t> data);

}  // namespace pelio::commands::file
