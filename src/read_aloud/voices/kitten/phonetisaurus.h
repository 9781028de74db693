// Grapheme-to-phoneme model: a reader of OpenFst's binary vector format
// ("standard" arcs, tropical f32 weights, both symbol tables embedded) and the
// joint-sequence decoder built from it.
//
//   auto model = phonetisaurus::parse_model(bytes);          // Result<Model>
//   auto g2p = phonetisaurus::PhonetisaurusG2p::build(std::move(*model));
//   std::optional<std::vector<std::string>> phones = g2p->phonemize("hello");
//
// The reader bounds every count (100,000,000 states, arcs per state, symbols)
// and never reserves more entries than the remaining bytes can hold, so a small
// damaged file cannot ask for a large allocation. A PhonetisaurusG2p is
// immutable after build and may be shared by any number of threads; each
// search keeps its heap and node map to itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/base/result.h"

namespace pelio::read_aloud::phonetisaurus {

inline constexpr uint64_t kMaxCount = 100'000'000;
inline constexpr size_t kMaxExpansions = 65'536;
inline constexpr size_t kMaxBacktraceSteps = 4'096;

struct Arc {
  int32_t ilabel = 0;
  int32_t olabel = 0;
  float weight = 0;
  uint32_t next_state = 0;
};

struct VectorFst {
  std::vector<std::optional<float>> final_weights;  // one per state
  std::vector<Arc> arcs;                            // all arcs in file order
  std::vector<uint32_t> first_arc;                  // n_states + 1 entries
  std::optional<uint32_t> start;

  size_t n_states() const { return final_weights.size(); }
};

struct Symbol {
  std::string text;
  int64_t key = 0;
};

struct SymbolTables {
  std::optional<std::vector<Symbol>> input;
  std::optional<std::vector<Symbol>> output;
};

struct Model {
  VectorFst fst;
  SymbolTables symbols;
  uint32_t flags = 0;
};

// Reads a whole "guesser.fst" file. Next-state fields are tried as 32-bit and,
// when that parse fails, as 64-bit; the second failure's text is returned.
Result<Model> parse_model(std::string_view bytes);

// The states section alone (bytes after the header and symbol tables).
Result<VectorFst> parse_states(std::string_view bytes, int64_t start, uint64_t n_states,
                               int next_state_width);

class PhonetisaurusG2p {
 public:
  static Result<PhonetisaurusG2p> build(Model model);

  // Tries the word, then its lower-case and upper-case forms; none when no
  // form has a path through the model.
  std::optional<std::vector<std::string>> phonemize(std::string_view word) const;
  // One candidate form; an empty text gives an empty list.
  std::optional<std::vector<std::string>> phonemize_cased(std::string_view text) const;

  bool graphemes_upper_case() const { return upper_case_; }
  size_t max_grapheme_chars() const { return max_grapheme_chars_; }

 private:
  PhonetisaurusG2p() = default;

  VectorFst fst_;
  std::unordered_map<std::string, int64_t> graphemes_;
  // Sparse on purpose: a key may be as large as 4294967295.
  std::unordered_map<uint32_t, std::string> outputs_;
  size_t max_grapheme_chars_ = 1;
  bool upper_case_ = false;
};

}  // namespace pelio::read_aloud::phonetisaurus
