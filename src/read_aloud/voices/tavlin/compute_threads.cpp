/*
 * Picks a thread count by scanning numbered CPU directories for their maximum frequency and
 * counting the cores that share the highest one. When no frequency can be read, it falls back to
 * the hardware concurrency. Both ways end in a figure from 1 to 4.
 */
#include "read_aloud/voices/tavlin/compute_threads.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace pelio::read_aloud::compute_threads {
namespace {

// Trims white space, allows one leading '+' and then accepts digits only, so " +3000000 \n" gives
// 3000000, while "", "+", "-5" and "9000kHz" give nothing.
std::optional<uint64_t> parse_u64(const std::string& text) {
  size_t begin = 0, end = text.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                                   c == '\v' || c == '\f'; };
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  if (begin < end && text[begin] == '+') ++begin;
  if (begin == end) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Without the overflow checks a number too large for 64 bits would wrap and pass for a real
    // frequency.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

}  // namespace

unsigned automatic_in(const std::string& cpu_prefix) {
  std::vector<uint64_t> max_freqs;
  for (unsigned n = 0; n < 256; ++n) {
    const std::string dir = cpu_prefix + std::to_string(n);
    struct stat st;
    // A missing directory ends the scan, whereas a missing or unreadable frequency file only skips
    // that core.
    if (::stat(dir.c_str(), &st) != 0) break;
    std::ifstream file(dir + "/cpufreq/cpuinfo_max_freq");
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) continue;
    if (const auto value = parse_u64(text.str())) max_freqs.push_back(*value);
  }
  if (!max_freqs.empty()) {
    const uint64_t top = *std::max_element(max_freqs.begin(), max_freqs.end());
    const auto count = std::count(max_freqs.begin(), max_freqs.end(), top);
    // With two cores at 4800000 and six at 3000000 the answer is 2.
    return static_cast<unsigned>(std::min<long>(count, 4));
  }
  const unsigned available = std::thread::hardware_concurrency();  // 0: unknown
  return available == 0 ? 1 : std::min(available, 4u);
}

unsigned automatic() { return automatic_in("/sys/devices/system/cpu/cpu"); }

}  // namespace pelio::read_aloud::compute_threads
