// Writers of valid (or deliberately damaged) engine input files, for tests
// and benchmarks: safetensors weights, .npy voices and SentencePiece model
// files. Output is built in memory; nothing touches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavlin_tts/safetensors.h"

namespace tavlin_tts::test_files {

using Bytes = std::vector<uint8_t>;

struct Tensor {
  std::string name;
  DType dtype = DType::F32;
  std::vector<uint64_t> shape;
  Bytes bytes;  // little-endian elements
};

Tensor f32_tensor(std::string name, std::vector<uint64_t> shape, std::span<const float> values);
Tensor f16_tensor(std::string name, std::vector<uint64_t> shape, std::span<const uint16_t> bits);

// A complete weights file: tensors packed in order, metadata as strings.
Bytes safetensors(const std::vector<Tensor>& tensors,
                  const std::vector<std::pair<std::string, std::string>>& metadata = {});
// The 8-byte length, the header text as given and the data section.
Bytes safetensors_raw(std::string_view header, std::span<const uint8_t> data = {});
// Metadata of a valid configuration with the given JSON texts.
std::vector<std::pair<std::string, std::string>> config_metadata(std::string lm_json = "{}",
                                                                 std::string decoder_json = "{}");

// An .npy file of the given major version around a header dictionary text,
// padded with blanks and a newline as NumPy does.
Bytes npy(uint8_t major, std::string_view dict, std::span<const uint8_t> payload);
Bytes npy_f32(uint64_t frames, uint64_t width, std::span<const float> values);

// SentencePiece model files.
enum SpmType : int { kNormal = 1, kUnknown = 2, kControl = 3, kUserDefined = 4, kUnused = 5, kByte = 6 };

struct SpmPiece {
  std::string text;
  float score = 0.0f;
  int type = kNormal;
};

struct SpmModel {
  std::vector<SpmPiece> pieces;
  std::optional<uint64_t> model_type;
  bool byte_fallback = false;
  bool treat_whitespace_as_suffix = false;
  std::optional<uint64_t> unk_id;
  std::string normalizer_name = "identity";
  std::string charsmap;
  std::optional<bool> add_dummy_prefix, remove_extra_whitespaces, escape_whitespaces;
};

// Appends the 256 byte pieces <0x00>..<0xFF>.
void add_byte_pieces(SpmModel& model);
Bytes spm_model(const SpmModel& model);

// Protocol-buffer pieces, for hand-made damaged files.
void put_varint(Bytes& out, uint64_t v);
void put_key(Bytes& out, uint64_t field, uint32_t wire);
void put_bytes_field(Bytes& out, uint64_t field, std::string_view bytes);

}  // namespace tavlin_tts::test_files
