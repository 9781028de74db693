/*
 * Checks that bytes written by seal() come back unchanged through map(), and that the descriptor
 * between them can no longer be written, resized or mapped for shared writing. The first test
 * takes several lengths through that path and then tries each kind of change. The second gives
 * map() an unsealed memfd, a sealed one over the limit and a pipe, and expects a different error
 * from each.
 */
#include "framework/webview/sealed_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace sb = pelio::sealed_bytes;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The second term sets 256-byte blocks apart, since i * 31 alone repeats every 256 values: index
  // 0 gives 0, index 256 gives 1. A block mapped at the wrong offset therefore shows.
  for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
  return v;
}

TEST(SealedBytes, MapsBackWhatWasSealedAndNothingCanChangeIt) {
  // The lengths cover an empty buffer, a single byte, one byte past a 4096-byte page and a large
  // size that is not page-aligned.
  for (size_t n : {size_t{0}, size_t{1}, size_t{4097}, (size_t{1} << 20) + 3}) {
    SCOPED_TRACE(n);
    const auto bytes = pattern(n);
    auto fd = sb::seal(bytes);
    ASSERT_TRUE(fd) << fd.error();
    EXPECT_EQ(fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    auto mapping = sb::map(fd->get(), n);
    ASSERT_TRUE(mapping) << mapping.error();
    ASSERT_EQ(mapping->size(), n);
    EXPECT_TRUE(n == 0 || std::equal(bytes.begin(), bytes.end(), mapping->data()));

    // The sender can neither rewrite nor resize what a receiver maps.
    const uint8_t x = 7;
    EXPECT_EQ(pwrite(fd->get(), &x, 1, 0), -1);
    // With n = 0 there is nothing to shrink, and n - 1 would wrap around.
    if (n > 0) {
      EXPECT_NE(ftruncate(fd->get(), static_cast<off_t>(n - 1)), 0);
    }
    EXPECT_NE(ftruncate(fd->get(), static_cast<off_t>(n + 4096)), 0);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0), MAP_FAILED);
  }
}

TEST(SealedBytes, MapRefusesWhatItCannotTrust) {
  // A memfd that is not sealed could shrink under the mapping.
  sb::Fd open_memfd(memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_GE(open_memfd.get(), 0);
  ASSERT_EQ(write(open_memfd.get(), "abc", 3), 3);
  // Three bytes are well under the limit of 100, so only the lack of seals can cause the refusal.
  auto unsealed = sb::map(open_memfd.get(), 100);
  ASSERT_FALSE(unsealed);
  EXPECT_EQ(unsealed.error(), "the memfd is not sealed against writing and resizing");

  auto fd = sb::seal(pattern(100));
  ASSERT_TRUE(fd);
  auto too_big = sb::map(fd->get(), 99);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "the memfd holds 100 bytes, more than the limit of 99");

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  sb::Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  // A pipe carries no seals to query. Only the prefix is compared, because the rest of the message
  // is the system's.
  auto pipe_map = sb::map(read_end.get(), 100);
  ASSERT_FALSE(pipe_map);
  EXPECT_TRUE(pipe_map.error().starts_with("reading the seals: ")) << pipe_map.error();
}

}  // namespace
