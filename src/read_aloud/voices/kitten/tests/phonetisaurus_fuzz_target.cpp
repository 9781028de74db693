// Fuzz entry point for the grapheme-to-phoneme reader and decoder: any bytes
// must either be refused with a text or load and decode without fault. Built
// into the mutation test below, and usable with libFuzzer as it is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "read_aloud/voices/kitten/phonetisaurus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelio::read_aloud::phonetisaurus;
  auto model = parse_model(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!model) return 0;
  auto g2p = PhonetisaurusG2p::build(std::move(*model));
  if (!g2p) return 0;
  for (const char* word : {"", "a", "abcd", "chad", "ABBA", "x2"}) (void)g2p->phonemize(word);
  return 0;
}
