/*
 * Checks the core count against a made-up CPU tree in the temporary directory, so the results do
 * not depend on the machine. Each test writes the cores it needs and passes the tree's prefix to
 * automatic_in; the last one also calls automatic on the real system.
 */
#include "read_aloud/voices/tavlin/compute_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace pelio::read_aloud::compute_threads {
namespace {

// The process id and test name in the path keep tests that run at the same time out of each
// other's trees.
class FakeCpuTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("tavlin-cpus-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name, since an extra core
    // directory would change the count.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // A null max_freq creates the core's directory without a frequency file, so the scan skips that
  // core and goes on.
  void cpu(unsigned n, const char* max_freq) {
    const auto dir = root_ / ("cpu" + std::to_string(n));
    std::filesystem::create_directories(dir / "cpufreq");
    if (max_freq) std::ofstream(dir / "cpufreq" / "cpuinfo_max_freq") << max_freq;
  }
  // Ends in "cpu" because automatic_in appends the core number directly.
  std::string prefix() const { return (root_ / "cpu").string(); }
  std::filesystem::path root_;
};

TEST_F(FakeCpuTree, CountsOnlyTheFastestCoresUpToFour) {
  for (unsigned n = 0; n < 8; ++n) cpu(n, n == 3 || n == 6 ? "4800000\n" : "3000000\n");
  EXPECT_EQ(automatic_in(prefix()), 2u);
}

TEST_F(FakeCpuTree, EqualCoresCapAtFour) {
  for (unsigned n = 0; n < 4; ++n) cpu(n, "3000000");
  EXPECT_EQ(automatic_in(prefix()), 4u);
  for (unsigned n = 4; n < 16; ++n) cpu(n, " +3000000 \n");
  EXPECT_EQ(automatic_in(prefix()), 4u);
}

TEST_F(FakeCpuTree, ScanStopsAtTheFirstMissingDirectory) {
  cpu(0, "1000");
  cpu(1, "1000");
  cpu(3, "9000");  // never looked at: cpu2 is missing
  EXPECT_EQ(automatic_in(prefix()), 2u);
}

TEST_F(FakeCpuTree, UnreadableOrUnparsableFilesAreSkipped) {
  cpu(0, "2000");
  cpu(1, "9000kHz");
  cpu(2, "99999999999999999999999");  // overflows 64 bits
  cpu(3, nullptr);
  cpu(4, "-5");
  cpu(5, "");
  EXPECT_EQ(automatic_in(prefix()), 1u);  // only cpu0 counted
}

TEST_F(FakeCpuTree, NoFrequenciesFallsBackToAvailableParallelism) {
  cpu(0, nullptr);
  const unsigned hc = std::thread::hardware_concurrency();
  // Repeats the fallback rule, as the expected figure depends on the machine running the test.
  EXPECT_EQ(automatic_in(prefix()), hc == 0 ? 1u : std::min(hc, 4u));
  EXPECT_GE(automatic(), 1u);
  EXPECT_LE(automatic(), 4u);
}

}  // namespace
}  // namespace pelio::read_aloud::compute_threads
