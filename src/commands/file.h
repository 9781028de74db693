// Book files from outside: the pending external-open queue, reading a book
// file the user handed to the program, and hashing bytes the interface sends.
//
// ExternalOpenState lives for the whole process; its methods are safe from
// any thread. read_epub_file and calculate_file_hash block: run them on the
// blocking pool, never on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace pelio::commands::file {

class ExternalOpenState {
 public:
  // Relative initial paths mean the process's working folder.
  explicit ExternalOpenState(std::vector<std::string> initial_paths = {});

  // Moves the whole queue out, oldest first.
  std::vector<std::string> take_paths();

  // Appends the paths not already pending; answers whether the interface
  // should be told (the listener is ready). The flag is read after the lock
  // is released, so no path can stay queued unannounced.
  bool add_paths(const std::vector<std::string>& paths);

  // Marks the listener ready, then takes the queue.
  std::vector<std::string> initialize_listener();

  bool listener_ready() const { return listener_ready_.load(); }

  // Whether the path, with its links followed, is a file named on the
  // command line or by a second launch in this run (taken or not).
  bool was_given(const std::filesystem::path& path) const;

 private:
  void remember_given(const std::vector<std::string>& paths);  // under mutex_

  mutable std::mutex mutex_;
  std::vector<std::string> pending_;
  std::vector<std::string> given_;  // resolved
  std::atomic<bool> listener_ready_{false};
};

// The name ends in ".epub" in any letter case and is longer than that.
bool has_epub_suffix(std::string_view path);

inline constexpr std::string_view kOnlyEpub = "Only EPUB files are supported";
inline constexpr std::string_view kNotGiven = "Only EPUB files opened with Pelio can be read";
inline constexpr std::string_view kNotRegular = "Only regular files can be read";
// A book's bytes go to the page whole; nothing larger is a book.
inline constexpr uint64_t kMaxBookBytes = uint64_t{1} << 30;

// The path as the scope compares it: absolute, links followed, normalised.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// Answers whether a resolved path is one the user handed to the program
// (command line, second launch, file dialog, drop).
using GivenPath = std::function<bool(const std::filesystem::path& resolved)>;

// The whole file. Refused: a name not ending in ".epub" (any letter case,
// kOnlyEpub), a NUL byte, a file the user did not hand over (kNotGiven,
// links followed first, so an ".epub" link elsewhere does not pass), and
// anything but a regular file on a real file system (kNotRegular: devices,
// pipes, /proc and /sys). A failed read gives the operating system's text.
Result<std::vector<uint8_t>> read_epub_file(const std::string& path, const GivenPath& given);

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string calculate_file_hash(std::span<const uint8_t> data);

}  // namespace pelio::commands::file
