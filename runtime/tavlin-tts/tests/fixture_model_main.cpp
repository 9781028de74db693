// Writes a small synthetic Tavlin model (small widths, the real 24 kHz audio
// geometry) into a folder under the release's file names, so that the real
// program can load it and read books aloud in the end-to-end tests:
//
//   tavlin_fixture_model <model folder>
//
// The synthetic weights of the engine's tests never raise the end logit, so
// every sentence would run to the frame limit (32 s). Here the end head reads
// the language model's state with unit weights and a bias that ends speech
// after 0.2 to 4 seconds; the engine keeps the attempt whose pace is closest
// to speech, so a test's sentences last about 2 to 3 seconds.
// The folder is created when missing; existing files are replaced.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_model.h"

namespace {

namespace tf = tavlin_tts::test_files;

constexpr uint32_t kSeed = 3;
constexpr float kEndBias = -5.0f;

bool write_file(const std::filesystem::path& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  return static_cast<bool>(out);
}

void set_floats(tf::Tensor& t, float (*value)(size_t)) {
  for (size_t i = 0; i < t.bytes.size() / 4; ++i) {
    const float v = value(i);
    std::memcpy(t.bytes.data() + 4 * i, &v, 4);
  }
}

// Uniform in [-1, 1) from a fixed 32-bit LCG: the same file on every run.
float end_weight(size_t i) {
  uint32_t x = 2654435761u * static_cast<uint32_t>(i + 1) + 12345u;
  x = 1664525u * x + 1013904223u;
  return static_cast<float>(x >> 8) / static_cast<float>(1u << 23) - 1.0f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <model folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const tf::ModelFiles files = tf::make_model_files(tf::ModelSize::TinyRealAudio, kSeed);
  std::vector<tf::Tensor> tensors = tf::model_tensors(files.config, {kSeed, false});
  for (tf::Tensor& t : tensors) {
    if (t.name == "lm.eos.weight") set_floats(t, end_weight);
    if (t.name == "lm.eos.bias") set_floats(t, [](size_t) { return kEndBias; });
  }
  const tf::Bytes weights = tf::safetensors(tensors, tf::model_metadata(files.config));

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  const std::string license = "Synthetic test weights.\n";
  const bool ok = write_file(folder / "tavlin-en-35m.fp16.safetensors", weights.data(), weights.size()) &&
                  write_file(folder / "tokenizer.model", files.tokenizer.data(), files.tokenizer.size()) &&
                  write_file(folder / "tavlin-en-f1.npy", files.voices.at(0).data(), files.voices.at(0).size()) &&
                  write_file(folder / "tavlin-en-m1.npy", files.voices.at(1).data(), files.voices.at(1).size()) &&
                  write_file(folder / "WEIGHTS_LICENSE.md", license.data(), license.size());
  if (!ok) {
    std::fprintf(stderr, "cannot write the model files into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
