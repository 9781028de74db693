// The first byte splits the input into a model file and a text to encode.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tavlin_tts/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t text_len = std::min<size_t>(data[0], size - 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), text_len);
  auto tok = tavlin_tts::Tokenizer::from_model_bytes(std::span(data + 1 + text_len, size - 1 - text_len));
  if (!tok) return 0;
  for (uint32_t id : tok->encode(text)) {
    if (id >= tok->piece_count()) __builtin_trap();
  }
  return 0;
}
