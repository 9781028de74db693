// Loading the synthetic test models into the engine.
#pragma once

#include <gtest/gtest.h>

#include "tavlin_tts/tavlin_tts.h"
#include "test_model.h"

namespace tavlin_tts::test_files {

// What "automatic" stands for in these tests, as the program's figure on a
// four-core machine.
constexpr unsigned kAutoThreads = 4;

inline Result<Tavlin> load_tavlin(const Bytes& weights, const Bytes& tokenizer) {
  auto st = SafeTensors::from_bytes(weights);
  if (!st) return st.error();
  auto tok = Tokenizer::from_model_bytes(tokenizer);
  if (!tok) return tok.error();
  return Tavlin::from_parts(std::move(st).value(), std::move(tok).value(), kAutoThreads);
}

inline Tavlin load_model(const ModelFiles& files) {
  auto m = load_tavlin(files.weights, files.tokenizer);
  if (!m) ADD_FAILURE() << m.error().display();
  return std::move(m).value();
}

inline VoiceLatents load_voice(const Bytes& npy) {
  auto v = VoiceLatents::from_npy_bytes(npy);
  if (!v) ADD_FAILURE() << v.error().display();
  return std::move(v).value();
}

}  // namespace tavlin_tts::test_files
