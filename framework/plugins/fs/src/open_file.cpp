/*
 * Carries out writes, length changes and line reads on one descriptor. A single mutex makes them
 * take turns, because several commands may hold the same handle. next_line reads ahead in chunks
 * and keeps what it has not handed out in buffer_, from start_ on, for the next call.
 */
#include "open_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace pelio::plugins::fs_detail {

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> OpenFile::write(const uint8_t* data, size_t n) {
  std::lock_guard lock(mutex_);
  size_t done = 0;
  // write(2) may take fewer bytes than asked, so the loop goes on from `done`; an error midway
  // leaves the earlier bytes in the file.
  while (done < n) {
    ssize_t w = ::write(fd_, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err(std::string("write failed: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<uint64_t>(done);
}

Status OpenFile::truncate(uint64_t len) {
  std::lock_guard lock(mutex_);
  if (len > static_cast<uint64_t>(INT64_MAX)) return Err("length too large: " + std::to_string(len));
  if (::ftruncate(fd_, static_cast<off_t>(len)) != 0) return Err(std::string("truncate failed: ") + std::strerror(errno));
  return {};
}

Result<std::optional<std::string>> OpenFile::next_line() {
  std::lock_guard lock(mutex_);
  // A line longer than this is an error, not an unbounded allocation.
  constexpr size_t kMaxLine = size_t{64} << 20;
  for (;;) {
    for (size_t i = start_; i < buffer_.size(); ++i) {
      if (buffer_[i] == '\n') {
        std::string line(buffer_.data() + start_, i - start_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start_ = i + 1;
        return std::optional<std::string>(std::move(line));
      }
    }
    // Reached with no newline left, so the rest is a last line without an end: "a\nb" gives "a",
    // then "b", then none.
    if (eof_) {
      if (start_ >= buffer_.size()) return std::optional<std::string>();
      std::string line(buffer_.data() + start_, buffer_.size() - start_);
      start_ = buffer_.size();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (buffer_.size() - start_ > kMaxLine) return Err("line longer than " + std::to_string(kMaxLine) + " bytes");
    // Drops the lines already handed out, so the buffer holds only the unfinished one.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(std::string("read failed: ") + std::strerror(errno));
    }
    if (n == 0) eof_ = true;
    buffer_.insert(buffer_.end(), chunk, chunk + n);
  }
}

}  // namespace pelio::plugins::fs_detail
