/*
 * Replaces files by way of a temporary file, reads whole files, and clears temporaries left by
 * processes that have ended. The parts share one naming scheme: write_atomic() puts the process id
 * and a counter after the mark, and temporary_file_writer() reads the id back for the cleanup, so
 * both must change together.
 */
#include "framework/base/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pelio::fs {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

std::string os_error(const std::string& what, const std::filesystem::path& p, int err) {
  return what + " " + p.string() + ": " + std::strerror(err);
}

}  // namespace

Status write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Err("Failed to create " + path.parent_path().string() + ": " + ec.message());
  }
  static std::atomic<unsigned> counter{0};
  // The temporary lies beside its target because rename() can't cross file systems. Process id and
  // counter keep concurrent writers apart: "a.json" becomes, say, "a.json.tmp-4242-0".
  auto tmp = path;
  tmp += std::string(kTemporaryMark) + std::to_string(getpid()) + "-" + std::to_string(counter++);

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err(os_error("Failed to create", tmp, errno));
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close() and unlink(), which may overwrite errno.
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return Err(os_error("Failed to write", tmp, err));
    }
    // write() may take only part of the data; the loop goes on with the rest.
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name does not point at data that
  // never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error("Failed to flush", tmp, err));
  }
  // Readers see either the old content or the new, never a half-written file.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Err(os_error("Failed to replace", path, err));
  }
  return {};
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else.
bool process_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::optional<pid_t> temporary_file_writer(std::string_view file_name) {
  // Searches from the end, since the target's own name may contain the mark. A mark at position 0
  // has no target name before it and is refused.
  const size_t mark = file_name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view rest = file_name.substr(mark + kTemporaryMark.size());
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid_text = rest.substr(0, dash), counter = rest.substr(dash + 1);
  if (!all_digits(pid_text) || !all_digits(counter)) return std::nullopt;
  long long pid = 0;
  auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // The bounds matter because kill() takes zero and negative ids as process groups, and a larger
  // number would not fit the cast.
  if (error != std::errc() || end != pid_text.data() + pid_text.size() || pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

size_t remove_stale_temporaries(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& skip) {
  namespace stdfs = std::filesystem;
  size_t removed = 0;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(folder, stdfs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    const stdfs::path& path = it->path();
    std::error_code status_error;
    // Does not follow symbolic links, so a link is neither removed nor taken for a folder.
    const auto status = it->symlink_status(status_error);
    if (status_error) continue;
    if (stdfs::is_directory(status)) {
      // Compared as written: entries in skip must begin with folder just as the caller passed it.
      if (std::find(skip.begin(), skip.end(), path) != skip.end()) it.disable_recursion_pending();
      continue;
    }
    if (!stdfs::is_regular_file(status)) continue;
    auto writer = temporary_file_writer(path.filename().string());
    // Keeps files of running processes, this one included, as a write may be under way. A stale
    // file whose process id is in use again stays until a later run.
    if (!writer || process_running(*writer)) continue;
    std::error_code remove_error;
    if (stdfs::remove(path, remove_error)) ++removed;
  }
  return removed;
}

namespace {

// The operating system's wording with its code, as the interface shows it:
// "No such file or directory (os error 2)".
std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

template <class Bytes>
Result<Bytes> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_text(errno));
  Bytes out;
  struct stat st {};
  // The size is only a hint that saves reallocations; reading goes on until read() returns 0, so a
  // file that grows or reports size 0 is still read to its end.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Err(os_text(err));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> read_all(const std::filesystem::path& path) { return read_whole<std::string>(path); }

Result<std::vector<uint8_t>> read_bytes(const std::filesystem::path& path) {
  return read_whole<std::vector<uint8_t>>(path);
}

}  // namespace pelio::fs
