// Any bytes as a weights file: parse, read the configuration, read every tensor.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavlin_tts/config.h"
#include "tavlin_tts/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto st = tavlin_tts::SafeTensors::from_bytes(std::vector<uint8_t>(data, data + size));
  if (!st) return 0;
  (void)tavlin_tts::ModelConfig::from_safetensors(*st);
  for (const auto& [name, info] : st->tensors()) {
    auto values = st->f32_vec(name, info.shape);
    if (!values) __builtin_trap();
    auto bytes = st->bytes(name);
    if (!bytes || bytes->size() != info.end - info.begin) __builtin_trap();
  }
  return 0;
}
