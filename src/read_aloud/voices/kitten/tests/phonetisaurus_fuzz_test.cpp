// Runs the fuzz target over 200,000 mutations of models written by fstcompile.
#include <cstdint>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "fst_fixture.h"

// Defined in the fuzz target's own source file, which has to be linked into this test; C linkage
// makes the names match.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kInputs = 200'000;

// Applies one to four random edits to a copy of the seed, stopping early if an edit empties it.
std::string mutate(const std::string& seed, std::mt19937_64& rng) {
  std::string b = seed;
  auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  const int n_edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < n_edits && !b.empty(); ++e) {
    switch (rng() % 6) {
      case 0:
        b[pick(b.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1: {  // a plausible field set to an extreme value
        static const int64_t extremes[] = {0, -1, 1, 2, 3, 0x7FFFFFFF, 100'000'000, 100'000'001,
                                           4294967295LL, 4294967296LL, INT64_MIN, INT64_MAX};
        const int64_t v = extremes[rng() % std::size(extremes)];
        const size_t width = (rng() % 2) ? 4 : 8;
        // The offset may be unaligned but the write stays inside the buffer. With width 4 only
        // half of the value is copied: on a little-endian machine 4294967296 is written as 0 and
        // INT64_MAX as -1.
        if (b.size() >= width) std::memcpy(b.data() + pick(b.size() - width + 1), &v, width);
        break;
      }
      case 2:
        b.resize(pick(b.size()));
        break;
      case 3:
        b.insert(pick(b.size() + 1), 1, static_cast<char>(rng()));
        break;
      case 4: {  // duplicate a slice
        // The length is 1 to 32 and is capped by what is left after the start, so the slice never
        // runs past the end.
        const size_t at = pick(b.size()), n = 1 + pick(std::min<size_t>(32, b.size() - at));
        b.insert(pick(b.size() + 1), b.substr(at, n));
        break;
      }
      default:
        b.erase(pick(b.size()), 1 + pick(8));
        break;
    }
  }
  return b;
}

// Has no expectations on the results, since refusing and loading are both fine; a fault shows as a
// crash or a sanitizer report. The third seed loops through arcs that read no input, which the
// decoder must leave in finite time.
TEST(PhonetisaurusFuzz, MutatedModelsNeverFault) {
  pelio::test::ScratchDir dir;
  const std::string isyms = "<eps> 0\n<s> 1\n</s> 2\na 3\nb 4\nc|h 5\nd 6\n";
  const std::string osyms = "<eps> 0\n<s> 1\n</s> 2\nA 3\nB|C 4\n_ 5\n";
  const std::vector<std::string> seeds = {
      pelio::test::compile_fst(dir.path(), "s1", "0 1 a A 1\n1 0\n", isyms, osyms),
      pelio::test::compile_fst(dir.path(), "s2",
                               "0 0 a A 1\n0 1 c|h B|C 0.5\n1 0 d _ 0.25\n1 2 </s> A 1\n0 0.5\n2 1\n",
                               isyms, osyms),
      pelio::test::compile_fst(dir.path(), "s3", "0 1 <eps> A 1\n1 0 <eps> B|C 1\n1 0\n", isyms, osyms),
  };
  // A fixed seed repeats the same choices of edits on each run.
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < kInputs; ++i) {
    const std::string input = mutate(seeds[i % seeds.size()], rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

}  // namespace
