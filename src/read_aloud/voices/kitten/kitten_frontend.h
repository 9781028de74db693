// Kitten front end: turns the pieces of a normalised English sentence into
// lists of phoneme tokens for the Kitten voice, from the model's pronunciation
// lexicon, a memo of earlier guesses and the grapheme-to-phoneme decoder.
//
//   auto fe = kitten_frontend::shared_frontend(folder, english::number_words);
//   auto pieces = kitten_frontend::sentence_pieces(normalised_text);
//   std::vector<std::vector<std::string>> lists = (*fe)->tokens(pieces);
//
// One front end per model folder is shared by every engine slot through the
// process-wide cache `LOADED`, which holds only a weak reference: the front end
// lives while some slot holds it. A KittenFrontend is safe to use from several
// threads at once; only its memo changes, under its own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "read_aloud/voices/kitten/phonetisaurus.h"
#include "framework/base/result.h"

namespace pelio::read_aloud::kitten_frontend {

inline constexpr size_t kMemoCapacity = 50'000;
inline constexpr size_t kMaxUnitsPerSubPiece = 20;
inline constexpr size_t kUnitsPerMergedPiece = 5;

// Cardinal reading of a whole number ("twenty one"); supplied by the English
// normaliser so that both share one speller.
using NumberWords = std::string (*)(uint64_t);

bool is_sentence_boundary(char32_t c);
bool is_chunk_boundary(char32_t c);
bool is_word_separator(char32_t c);
bool is_token_punctuation(char32_t c);

// NFC, full lower-case mapping, NFC again.
std::string lexicon_key(std::string_view word);
// Appends the text trimmed of white space, unless nothing is left.
void push_trimmed(std::vector<std::string>& out, std::string_view text);

// Cuts normalised text after every chunk boundary, then merges short pieces
// until each holds at least 5 units (words or sentence marks).
std::vector<std::string> sentence_pieces(std::string_view normalised_text);

class KittenFrontend {
 public:
  // Parses the token list and the lexicon; the decoder is already built.
  static std::shared_ptr<KittenFrontend> build(std::string_view tokens_text, std::string_view lexicon_text,
                              phonetisaurus::PhonetisaurusG2p g2p, NumberWords number_words);

  // One token list per sub-piece that yields a token, in order.
  std::vector<std::vector<std::string>> tokens(const std::vector<std::string>& pieces) const;
  void push_word(std::string_view word, std::vector<std::string>& out) const;
  std::string pronounce(std::string_view word) const;
  std::string guess(std::string_view base_form) const;

  bool has_space_token() const { return space_token_; }
  bool has_token(char32_t c) const { return token_chars_.contains(c); }
  size_t lexicon_size() const { return lexicon_.size(); }
  size_t memo_size() const;

 private:
  KittenFrontend(phonetisaurus::PhonetisaurusG2p g2p, NumberWords number_words)
      : g2p_(std::move(g2p)), number_words_(number_words) {}
  std::vector<std::string> token_list(std::string_view sub_piece) const;
  void remember(const std::string& key, const std::string& pronunciation) const;

  std::unordered_map<std::string, std::string> lexicon_;
  phonetisaurus::PhonetisaurusG2p g2p_;
  std::unordered_set<char32_t> token_chars_;
  bool space_token_ = false;
  NumberWords number_words_;
  mutable std::mutex memo_mutex_;
  mutable std::unordered_map<std::string, std::string> memo_;
};

// Reads "tokens.txt", "lexicon.txt" and "guesser.fst" of a model folder (all
// three before parsing any) and builds a front end, with the texts the voice
// loader reports ("Failed to read Kitten lexicon: ...").
Result<std::shared_ptr<const KittenFrontend>> load(const std::filesystem::path& folder,
                                                   NumberWords number_words);

// The process-wide cache: at most one (folder, weak reference) entry.
struct LoadedFrontend {
  std::mutex mutex;
  std::optional<std::pair<std::filesystem::path, std::weak_ptr<const KittenFrontend>>> entry;
};
inline LoadedFrontend LOADED;

// The folder's front end from LOADED when it is still alive, else a fresh one,
// built with the cache lock held and then registered. A failure leaves LOADED
// unchanged.
Result<std::shared_ptr<const KittenFrontend>> shared_frontend(const std::filesystem::path& folder,
                                                              NumberWords number_words);

}  // namespace pelio::read_aloud::kitten_frontend
