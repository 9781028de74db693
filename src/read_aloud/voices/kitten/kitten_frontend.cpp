/*
 * Turns normalised text into lists of tokens for the Kitten voice. sentence_pieces() cuts the text
 * at punctuation, tokens() bounds the size of the pieces, and token_list() emits the tokens. Words
 * go through push_word() to the lexicon first, then to pronounce(), which tries the memo, the G2P
 * model and finally guess(). build() fills the lexicon and token set, which the const methods only
 * read; the memo changes during use and is guarded by memo_mutex_. shared_frontend() lets callers
 * of the same folder share one instance.
 */
#include "read_aloud/voices/kitten/kitten_frontend.h"

#include <charconv>

#include "read_aloud/text/unicode.h"
#include "framework/base/atomic_file.h"
#include "framework/base/utf8.h"

namespace pelio::read_aloud::kitten_frontend {
namespace ku = unicode;

namespace {
std::string trimmed(std::string_view text) { return std::string(ku::trim_white_space(text)); }
}  // namespace
namespace {

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Counts units the way sub-pieces and merged pieces are measured.
size_t count_units(const std::u32string& chars) {
  size_t units = 0;
  bool in_word = false;
  for (char32_t c : chars) {
    if (is_sentence_boundary(c)) {
      ++units;
      in_word = false;
    } else if (is_word_separator(c)) {
      in_word = false;
    } else if (!in_word) {
      ++units;
      in_word = true;
    }
  }
  return units;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text so that it is not searched again. The search string must not be
    // empty, or the loop would keep matching.
    at += to.size();
  }
  return text;
}

}  // namespace

// The hex values are the ideographic full stop and the full-width exclamation and question marks.
bool is_sentence_boundary(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}

bool is_chunk_boundary(char32_t c) {
  return is_sentence_boundary(c) || c == U',' || c == U':' || c == U';' || c == 0xFF0C ||
         c == 0xFF1A || c == 0xFF1B;
}

bool is_word_separator(char32_t c) {
  return ku::is_white_space(c) || c == U',' || c == U':' || c == U';' || c == 0xFF0C ||
         c == 0xFF1A || c == 0xFF1B;
}

// ASCII marks only, as token_list() maps the full-width forms to these before it tests them.
bool is_token_punctuation(char32_t c) {
  return c == U'!' || c == U',' || c == U'.' || c == U':' || c == U';' || c == U'?';
}

// Lower-casing can leave a sequence that is no longer composed, hence the second NFC. An E with a
// combining acute and a precomposed capital both end as U+00E9. Storing and looking up must both
// use this key.
std::string lexicon_key(std::string_view word) { return ku::nfc(ku::to_lower(ku::nfc(word))); }

void push_trimmed(std::vector<std::string>& out, std::string_view text) {
  std::string t = trimmed(text);
  if (!t.empty()) out.push_back(std::move(t));
}

std::vector<std::string> sentence_pieces(std::string_view normalised_text) {
  std::vector<std::string> pieces;
  std::string buffer;
  for (char32_t c : ku::decode(normalised_text)) {
    buffer += ku::encode(c);
    // The mark has already been added to the buffer, so it stays at the end of its piece.
    if (is_chunk_boundary(c)) {
      push_trimmed(pieces, buffer);
      buffer.clear();
    }
  }
  push_trimmed(pieces, buffer);

  std::vector<std::string> merged;
  std::string acc;
  for (const auto& piece : pieces) {
    std::string t = trimmed(piece);
    if (t.empty()) continue;
    // Pieces are joined without a space. Each piece but the last ends in a boundary mark, which
    // still keeps the words on either side apart.
    acc += t;
    if (count_units(ku::decode(acc)) >= kUnitsPerMergedPiece) {
      push_trimmed(merged, acc);
      acc.clear();
    }
  }
  // The remainder is kept even when it has fewer units than the threshold.
  push_trimmed(merged, acc);
  return merged;
}

std::shared_ptr<KittenFrontend> KittenFrontend::build(std::string_view tokens_text,
                                                      std::string_view lexicon_text,
                                                      phonetisaurus::PhonetisaurusG2p g2p,
                                                      NumberWords number_words) {
  std::shared_ptr<KittenFrontend> fe(new KittenFrontend(std::move(g2p), number_words));
  for (std::string_view line : text::split_lines(tokens_text)) {
    auto fields = ku::split_white_space(line);
    if (fields.empty()) continue;
    if (fields.size() == 1) {
      fe->space_token_ = true;  // the blank token's line shows only its number
      continue;
    }
    auto cps = ku::decode(fields[0]);
    // Only tokens of a single character are kept, because push_word() later tests pronunciations
    // one character at a time.
    if (cps.size() == 1) fe->token_chars_.insert(cps[0]);
  }
  for (std::string_view line : text::split_lines(lexicon_text)) {
    if (line.empty() || line[0] == '#') continue;
    std::string word, rest;
    // Two line forms are accepted: "word||pronunciation", or a word ended by the first white
    // space. In both, the spaces inside the pronunciation are removed, so "cat||k a t" stores
    // "kat".
    if (size_t bars = line.find("||"); bars != std::string_view::npos) {
      word = trimmed(line.substr(0, bars));
      rest = std::string(line.substr(bars + 2));
    } else {
      auto cps = ku::decode(line);
      size_t ws = 0;
      while (ws < cps.size() && !ku::is_white_space(cps[ws])) ++ws;
      // A line with no white space has no pronunciation to store.
      if (ws == cps.size()) continue;
      word = ku::encode(std::u32string_view(cps).substr(0, ws));
      rest = ku::encode(std::u32string_view(cps).substr(ws + 1));
    }
    std::string pronunciation;
    for (const auto& part : ku::split_white_space(rest)) pronunciation += part;
    if (word.empty() || pronunciation.empty()) continue;
    // Keeps the first entry when a key repeats, which includes words that differ only in case.
    fe->lexicon_.try_emplace(lexicon_key(word), std::move(pronunciation));
  }
  return fe;
}

size_t KittenFrontend::memo_size() const {
  // Even this const read needs the lock, since other const methods write to the memo.
  std::lock_guard lock(memo_mutex_);
  return memo_.size();
}

std::vector<std::vector<std::string>> KittenFrontend::tokens(
    const std::vector<std::string>& pieces) const {
  std::vector<std::string> sub_pieces;
  for (const auto& piece : pieces) {
    const auto chars = ku::decode(trimmed(piece));
    size_t start = 0;
    // Each round cuts one sub-piece off the front. With a limit of 2, "one two three" stops at
    // index 8, the walk back finds the space at 7, "one two" is cut and the next round starts at
    // 8. The real limit must be at least 1, or a round would make no progress.
    while (start < chars.size()) {
      size_t units = 0, i = start;
      bool prev_separates = true;
      for (; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        bool starts_unit = false;
        if (is_sentence_boundary(c)) {
          starts_unit = true;
        } else if (!is_word_separator(c)) {
          starts_unit = i == start || prev_separates;
        }
        if (starts_unit) {
          // Stops before the unit that would exceed the limit, so i is the index of its first
          // character.
          if (units == kMaxUnitsPerSubPiece) break;
          ++units;
        }
        prev_separates = is_word_separator(c) || is_sentence_boundary(c);
      }
      // Without a better place to cut, the sub-piece ends right where the limit was hit.
      size_t end = i;
      if (i < chars.size()) {
        for (size_t k = i; k-- > start;) {
          if (ku::is_white_space(chars[k])) {
            // A cut at start would leave an empty sub-piece and the loop would not advance.
            if (k > start) end = k;
            break;
          }
          if (is_chunk_boundary(chars[k])) {
            // The mark stays with the text before it.
            end = k + 1;
            break;
          }
        }
      }
      push_trimmed(sub_pieces, ku::encode(std::u32string_view(chars).substr(start, end - start)));
      start = end;
      while (start < chars.size() && ku::is_white_space(chars[start])) ++start;
    }
  }

  std::vector<std::string> merged;
  for (auto& sub : sub_pieces) {
    // A sub-piece of nothing but marks joins the one before it, so that it does not become a list
    // with no words. The first one has nothing to join and is kept as it is.
    bool only_marks = true;
    for (char32_t c : ku::decode(sub)) {
      if (!ku::is_white_space(c) && !is_token_punctuation(c)) only_marks = false;
    }
    if (only_marks && !merged.empty()) {
      merged.back() += trimmed(sub);
    } else {
      merged.push_back(std::move(sub));
    }
  }

  std::vector<std::vector<std::string>> lists;
  for (const auto& sub : merged) {
    auto list = token_list(sub);
    // Empty lists are dropped, so the result need not line up with the pieces passed in.
    if (!list.empty()) lists.push_back(std::move(list));
  }
  return lists;
}

std::vector<std::string> KittenFrontend::token_list(std::string_view sub_piece) const {
  std::string text(sub_piece);
  text = replace_all(text, "\uFF0C", ",");
  text = replace_all(text, "\u3001", ",");
  text = replace_all(text, "\uFF1B", ";");
  text = replace_all(text, "\uFF1A", ",");
  // Colons have no token of their own in this loop: both forms are turned into commas.
  text = replace_all(text, ":", ",");
  text = replace_all(text, "\u3002", ".");
  text = replace_all(text, "\uFF1F", "?");
  text = replace_all(text, "\uFF01", "!");
  text = replace_all(text, "\u2026", "...");

  std::vector<std::string> out;
  std::string word;
  for (char32_t c : ku::decode(text)) {
    if (ku::is_white_space(c)) {
      push_word(word, out);
      word.clear();
      // Emits one token per white space character, and none if the token table had no blank entry.
      if (space_token_) out.emplace_back(" ");
    } else if (is_token_punctuation(c)) {
      push_word(word, out);
      word.clear();
      // A mark that is missing from the token table is dropped.
      if (token_chars_.contains(c)) out.push_back(ku::encode(c));
    } else {
      word += ku::encode(c);
    }
  }
  push_word(word, out);

  // Looks at the text from before the replacements. Where tokens were produced and the text ends
  // in an ASCII mark, that mark is made the last token, even if the loop dropped or changed it.
  const auto original = ku::decode(trimmed(sub_piece));
  if (!out.empty() && !original.empty() && is_token_punctuation(original.back())) {
    const std::string closing = ku::encode(original.back());
    if (out.back() != closing) out.push_back(closing);
  }
  return out;
}

void KittenFrontend::push_word(std::string_view word, std::vector<std::string>& out) const {
  if (word.empty()) return;
  std::string pronunciation;
  // The whole word is looked up before it is split, so a lexicon entry for a hyphenated word wins
  // over its parts.
  if (auto it = lexicon_.find(lexicon_key(word)); it != lexicon_.end()) {
    pronunciation = it->second;
  } else if (word.find('-') != std::string_view::npos) {
    // "well-known" is pronounced as "well" and "known" run together. Empty parts, from a leading
    // or doubled hyphen, are skipped.
    std::string_view rest = word;
    while (true) {
      const size_t dash = rest.find('-');
      std::string part = trimmed(rest.substr(0, dash));
      if (!part.empty()) pronunciation += pronounce(part);
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
  } else {
    pronunciation = pronounce(word);
  }
  for (char32_t c : ku::decode(pronunciation)) {
    // Characters of the pronunciation that are not in the token table are left out.
    if (token_chars_.contains(c)) out.push_back(ku::encode(c));
  }
}

std::string KittenFrontend::pronounce(std::string_view word) const {
  const std::string key = lexicon_key(word);
  if (auto it = lexicon_.find(key); it != lexicon_.end()) return it->second;
  {
    // The lock is released before the slow work below. guess() calls back into pronounce(), which
    // would otherwise try to take a lock its own thread holds. Two threads may work out the same
    // word at once; the later result overwrites the earlier.
    std::lock_guard lock(memo_mutex_);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
  }
  const std::string base = ku::strip_marks(ku::nfd(key));
  std::string pronunciation;
  if (auto phones = g2p_.phonemize(base)) {
    for (const auto& p : *phones) pronunciation += p;
  } else {
    pronunciation = guess(base);
  }
  // An empty result is stored too, so a word that cannot be pronounced is not tried again while it
  // stays in the memo.
  remember(key, pronunciation);
  return pronunciation;
}

void KittenFrontend::remember(const std::string& key, const std::string& pronunciation) const {
  std::lock_guard lock(memo_mutex_);
  // Emptying the whole memo bounds its memory without tracking age. The cost is only that dropped
  // words are worked out again.
  if (memo_.size() >= kMemoCapacity) memo_.clear();
  memo_[key] = pronunciation;
}

// Splits the word into runs of ASCII digits and runs of other letters or numbers, dropping the
// rest, and pronounces each run. "r2d2" gives r, 2, d, 2, with each 2 going through the number
// speller first.
std::string KittenFrontend::guess(std::string_view base_form) const {
  const auto chars = ku::decode(base_form);
  std::vector<std::u32string> runs;
  bool last_digit = false;
  for (char32_t c : chars) {
    if (!ku::is_alphanumeric(c)) continue;
    const bool digit = is_ascii_digit(c);
    if (runs.empty() || digit != last_digit) runs.emplace_back();
    runs.back().push_back(c);
    last_digit = digit;
  }
  if (runs.empty()) return {};
  // Ends the recursion: a single run equal to the input would send the same text back through
  // pronounce() and return here without end.
  if (runs.size() == 1 && runs[0] == chars) return {};

  std::string pronunciation;
  for (const auto& run : runs) {
    const std::string text = ku::encode(run);
    uint64_t value = 0;
    const bool all_digits = is_ascii_digit(run[0]);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit run too large for 64 bits fails the conversion and goes to pronounce() as plain
    // text.
    if (all_digits && ec == std::errc() && ptr == text.data() + text.size()) {
      for (const auto& w : ku::split_white_space(number_words_(value))) pronunciation += pronounce(w);
    } else {
      pronunciation += pronounce(text);
    }
  }
  return pronunciation;
}

Result<std::shared_ptr<const KittenFrontend>> load(const std::filesystem::path& folder,
                                                   NumberWords number_words) {
  auto read_text = [](const std::filesystem::path& p) -> Result<std::string> {
    auto bytes = fs::read_all(p);
    if (!bytes) return Err(bytes.error());
    // Only the two text files pass through this check; the guesser is binary and is read directly.
    if (!utf8::is_valid(*bytes)) return Err(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
  };
  auto tokens = read_text(folder / "tokens.txt");
  if (!tokens) return Err("Failed to read Kitten tokens: " + tokens.error());
  auto lexicon = read_text(folder / "lexicon.txt");
  if (!lexicon) return Err("Failed to read Kitten lexicon: " + lexicon.error());
  auto guesser = fs::read_all(folder / "guesser.fst");
  if (!guesser) return Err("Failed to read Kitten guesser: " + guesser.error());

  auto model = phonetisaurus::parse_model(*guesser);
  if (!model) return Err("Failed to load Kitten guesser: " + model.error());
  auto g2p = phonetisaurus::PhonetisaurusG2p::build(std::move(*model));
  if (!g2p) return Err("Failed to load Kitten guesser: " + g2p.error());
  std::shared_ptr<const KittenFrontend> fe =
      KittenFrontend::build(*tokens, *lexicon, std::move(*g2p), number_words);
  return fe;
}

Result<std::shared_ptr<const KittenFrontend>> shared_frontend(const std::filesystem::path& folder,
                                                              NumberWords number_words) {
  // Held during the load as well, so callers arriving together wait and then share the result
  // instead of each loading the files.
  std::lock_guard lock(LOADED.mutex);
  if (LOADED.entry && LOADED.entry->first == folder) {
    // The entry does not keep the front end alive. Once the last user lets go, this yields null
    // and the folder is loaded again.
    if (auto alive = LOADED.entry->second.lock()) return alive;
  }
  auto fe = load(folder, number_words);
  // A failed load returns before the entry is touched, so the previous one stays.
  if (!fe) return fe;
  // Replaces the entry for an earlier folder; whoever still holds that front end can go on using
  // it.
  LOADED.entry.emplace(folder, *fe);
  return fe;
}

}  // namespace pelio::read_aloud::kitten_frontend
