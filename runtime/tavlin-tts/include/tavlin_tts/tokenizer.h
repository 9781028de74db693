// Unigram tokenizer over a SentencePiece model file.
//
//   Result<Tokenizer> tok = Tokenizer::from_model_bytes(model_bytes);
//   std::vector<uint32_t> ids = tok->encode("Hello there.");
//
// The model file is read by a small protocol-buffer reader of our own; models
// that cannot be reproduced exactly (another model type, a precompiled
// normalization map, suffix white space, incomplete byte pieces) are refused.
// encode() picks the highest-scoring split by dynamic programming, with an
// unknown-character step and optional byte fallback; invalid UTF-8 in the
// text becomes U+FFFD. A Tokenizer is immutable: encode() may run on several
// threads at once. from_model_bytes borrows the bytes only for the call.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavlin_tts/error.h"

namespace tavlin_tts {

struct PieceEntry {
  uint32_t id = 0;
  float score = 0.0f;
};

class Tokenizer {
 public:
  static Result<Tokenizer> from_model_bytes(std::span<const uint8_t> bytes);

  std::vector<uint32_t> encode(std::string_view text) const;

  // Pieces in the file, of every type; the model's vocabulary size.
  uint64_t piece_count() const { return piece_count_; }
  uint32_t unk_id() const { return unk_id_; }
  float unk_score() const { return unk_score_; }
  bool byte_fallback() const { return byte_fallback_; }
  size_t max_piece_chars() const { return max_piece_chars_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::unordered_map<std::string, PieceEntry, Hash, std::equal_to<>> pieces_;
  size_t max_piece_chars_ = 1;
  uint64_t piece_count_ = 0;
  bool byte_fallback_ = false;
  std::array<uint32_t, 256> byte_ids_{};
  uint32_t unk_id_ = 0;
  float unk_score_ = 0.0f;
  bool add_dummy_prefix_ = true;
  bool remove_extra_whitespaces_ = true;
  bool escape_whitespaces_ = true;
};

}  // namespace tavlin_tts
