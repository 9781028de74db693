// Bytes handed from the program to its web process in shared memory rather
// than through a socket: the program writes them into a sealed memfd and
// passes its descriptor along; the web process maps it.
//
//   auto fd = pelio::sealed_bytes::seal(bytes);              // program side
//   ... pass fd->get() on; the receiver gets its own duplicate ...
//   auto map = pelio::sealed_bytes::map(received_fd, limit);  // web process
//   use(map->data(), map->size());
//
// Sealing (no write, grow or shrink) lets the receiver trust that the
// mapping stays valid and unchanged while it holds it; `map` refuses a
// descriptor that is not sealed that way. The mapping is read-only.
//
// Plain functions, any thread. An Fd owns its descriptor; a Mapping owns its
// pages until destroyed or released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "framework/base/result.h"

namespace pelio::sealed_bytes {

// An owned file descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A read-only mapping of a sealed memfd, unmapped on destruction.
class Mapping {
 public:
  Mapping() = default;
  Mapping(void* data, size_t size) : data_(data), size_(size) {}
  Mapping(Mapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  const uint8_t* data() const { return static_cast<const uint8_t*>(data_); }
  size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// A new memfd holding `bytes`, sealed against writing, growing and
// shrinking; close-on-exec.
Result<Fd> seal(std::span<const uint8_t> bytes);

// Maps a memfd made by `seal`: refused when it is not sealed so, or holds
// more than `max_bytes`. Does not take over `fd`. An empty memfd maps to an
// empty Mapping.
Result<Mapping> map(int fd, size_t max_bytes);

}  // namespace pelio::sealed_bytes
