/*
 * Holds bytes in a sealed memfd that can be mapped through its descriptor. seal() writes the bytes
 * and then freezes the memfd; map() refuses a descriptor without those seals and maps it
 * read-only. Fd and Mapping release what they hold once, since move assignment empties the source.
 */
#include "framework/webview/sealed_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace pelio::sealed_bytes {
namespace {

constexpr int kSeals = F_SEAL_SEAL | F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;

// Reads errno, so it must run before another call can change it.
std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void unmap(void* data, size_t size) {
  if (data && size > 0) ::munmap(data, size);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    unmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Mapping::~Mapping() { unmap(data_, size_); }

Result<Fd> seal(std::span<const uint8_t> bytes) {
  Fd fd(::memfd_create("pelio-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return Err(sys_error("memfd_create"));
  size_t done = 0;
  // One write may be interrupted or take part of the bytes; the loop resumes at done.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Err(sys_error("writing the memfd") + " after " + std::to_string(done) + " of " +
                           std::to_string(bytes.size()) + " bytes");
    done += static_cast<size_t>(n);
  }
  // The seals come last, since F_SEAL_WRITE would make the writes above fail.
  if (::fcntl(fd.get(), F_ADD_SEALS, kSeals) != 0) return Err(sys_error("sealing the memfd"));
  return fd;
}

Result<Mapping> map(int fd, size_t max_bytes) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0) return Err(sys_error("reading the seals"));
  // Without the shrink seal, another holder could cut the file under the mapping and a read would
  // raise SIGBUS.
  if ((seals & kSeals) != kSeals) return Err(std::string("the memfd is not sealed against writing and resizing"));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(sys_error("fstat"));
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes)
    return Err("the memfd holds " + std::to_string(st.st_size) + " bytes, more than the limit of " +
               std::to_string(max_bytes));
  const auto size = static_cast<size_t>(st.st_size);
  // mmap rejects a zero length, so empty content becomes an empty Mapping.
  if (size == 0) return Mapping();
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return Err(sys_error("mmap"));
  return Mapping(data, size);
}

}  // namespace pelio::sealed_bytes
