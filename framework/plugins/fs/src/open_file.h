// An open file behind a resource id: the descriptor, closed with the object.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace pelio::plugins::fs_detail {

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  Result<uint64_t> write(const uint8_t* data, size_t n);
  Status truncate(uint64_t len);
  // The next line without its end ("\n" or "\r\n"); none at the end.
  Result<std::optional<std::string>> next_line();

 private:
  std::mutex mutex_;
  int fd_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace pelio::plugins::fs_detail
