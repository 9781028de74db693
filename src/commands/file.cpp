/*
 * Tracks the files the user handed to the program and reads a book file into memory. Paths enter
 * through the constructor or add_paths and land in two lists: the pending queue, which taking
 * empties, and the resolved list behind was_given, which keeps them. read_epub_file gets its
 * permission from a callback, and checks the path before opening it and the open descriptor again
 * afterwards.
 */
#include "commands/file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/base/sha256.h"

namespace pelio::commands::file {

namespace stdfs = std::filesystem;

namespace {

// "No such file or directory (os error 2)", as the interface shows it.
std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Kernel views and devices, never books even when a link points there.
bool on_pseudo_path(const stdfs::path& path) {
  // Normalising first keeps ".." from hiding the root: "/tmp/../proc/a" is compared as "/proc/a".
  const std::string text = path.lexically_normal().string();
  // The character after the root must be a slash, so "/dev/a.epub" matches and "/devices/a.epub"
  // does not.
  for (std::string_view root : {"/proc", "/sys", "/dev"})
    if (text == root || (text.starts_with(root) && text[root.size()] == '/')) return true;
  return false;
}

// Owns the descriptor, so every early return closes it. Copying is deleted because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// weakly_canonical follows links in the part of the path that exists, so a missing file still gets
// a comparable path. On an error the result is normalised by text alone.
stdfs::path resolve_path(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path absolute = stdfs::absolute(path, ec);
  if (ec) absolute = path;
  stdfs::path canonical = stdfs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

// Calls remember_given without the lock, as no other thread can hold the object yet.
ExternalOpenState::ExternalOpenState(std::vector<std::string> initial_paths) : pending_(std::move(initial_paths)) {
  remember_given(pending_);
}

void ExternalOpenState::remember_given(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    std::string resolved = resolve_path(p).string();
    if (std::find(given_.begin(), given_.end(), resolved) == given_.end()) given_.push_back(std::move(resolved));
  }
}

bool ExternalOpenState::was_given(const stdfs::path& path) const {
  // Resolved before locking, so slow file system work here does not hold up the other methods.
  const std::string resolved = resolve_path(path).string();
  std::lock_guard lock(mutex_);
  return std::find(given_.begin(), given_.end(), resolved) != given_.end();
}

std::vector<std::string> ExternalOpenState::take_paths() {
  std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

bool ExternalOpenState::add_paths(const std::vector<std::string>& paths) {
  {
    // pending_ compares paths as written and given_ compares them resolved, so two spellings of
    // one file queue twice but are remembered once.
    std::lock_guard lock(mutex_);
    for (const auto& p : paths)
      if (std::find(pending_.begin(), pending_.end(), p) == pending_.end()) pending_.push_back(p);
    remember_given(paths);
  }
  return listener_ready_.load();
}

std::vector<std::string> ExternalOpenState::initialize_listener() {
  // Set before the queue is taken: a path added after the take then finds the flag true and is
  // announced. In the reverse order it could slip in between and stay queued unnoticed.
  listener_ready_.store(true);
  return take_paths();
}

bool has_epub_suffix(std::string_view path) {
  // Keeps size() - 5 from wrapping around on shorter text.
  if (path.size() <= 4) return false;
  std::string tail(path.substr(path.size() - 5));
  for (auto& c : tail) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  return tail == ".epub";
}

Result<std::vector<uint8_t>> read_epub_file(const std::string& path, const GivenPath& given) {
  if (!has_epub_suffix(path)) return Err(std::string(kOnlyEpub));
  // The system calls stop at a NUL: "a.txt", a NUL and ".epub" would pass the suffix check yet
  // open "a.txt".
  if (path.find('\0') != std::string::npos) return Err("The path contains a NUL byte");
  const stdfs::path resolved = resolve_path(path);
  std::error_code ec;
  const stdfs::path absolute = stdfs::absolute(path, ec);
  // Both forms are checked, since a link may lead into these trees or out of them.
  if (on_pseudo_path(ec ? stdfs::path(path) : absolute) || on_pseudo_path(resolved)) return Err(std::string(kNotRegular));
  // An empty callback refuses everything; calling it would throw.
  if (!given || !given(resolved)) return Err(std::string(kNotGiven));

  // Anything but a regular file is refused before it is opened; opened
  // non-blocking all the same, so a pipe put in the book's place meanwhile
  // cannot hold the reader.
  struct stat before {};
  if (::stat(resolved.c_str(), &before) != 0) return Err(os_text(errno));
  if (S_ISDIR(before.st_mode)) return Err(os_text(EISDIR));
  if (!S_ISREG(before.st_mode)) return Err(std::string(kNotRegular));
  // The links are already followed, so O_NOFOLLOW fails only if the last component has become a
  // link since.
  Fd fd(::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Err(os_text(errno));
  struct stat st {};
  // Asks about the file actually opened, which may no longer be the one stat saw.
  if (::fstat(fd.get(), &st) != 0) return Err(os_text(errno));
  if (S_ISDIR(st.st_mode)) return Err(os_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return Err(std::string(kNotRegular));
  struct statfs where {};
  if (::fstatfs(fd.get(), &where) != 0) return Err(os_text(errno));
  if (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC) return Err(std::string(kNotRegular));
  if (static_cast<uint64_t>(st.st_size) > kMaxBookBytes) return Err("The file is larger than 1 GiB");

  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_text(errno));
    }
    if (n == 0) break;
    // Checked again while reading, because the file may grow after fstat; exactly 1 GiB is still
    // accepted.
    if (out.size() + static_cast<size_t>(n) > kMaxBookBytes) return Err("The file is larger than 1 GiB");
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

std::string calculate_file_hash(std::span<const uint8_t> data) { return sha256_hex(data); }

}  // namespace pelio::commands::file
