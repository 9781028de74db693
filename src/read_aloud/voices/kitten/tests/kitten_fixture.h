// Test helper: a small Kitten front-end folder (token list, lexicon and a
// letter-by-letter grapheme-to-phoneme model compiled by fstcompile).
#pragma once

#include <cstdint>
#include <string>

#include "fst_fixture.h"

namespace pelio::test {

// A stand-in for the normaliser's speller, enough for small numbers.
inline std::string small_number_words(uint64_t n) {
  static const char* units[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  if (n < 10) return units[n];
  if (n == 21) return "twenty one";
  return "many";
}

// Token list: letters, a few phonemes, punctuation, the blank (a line with
// only its number) unless `with_space` is false, and one multi-character token.
inline std::string kitten_tokens_txt(bool with_space = true) {
  std::string t = "$ 0\n";
  int id = 1;
  for (char c = 'a'; c <= 'z'; ++c) t += std::string(1, c) + " " + std::to_string(id++) + "\n";
  for (const char* s : {"ɑ", "ɹ", "ə", "ʊ", ",", ".", "?", "!", ";", ":"}) {
    t += std::string(s) + " " + std::to_string(id++) + "\n";
  }
  if (with_space) t += "  " + std::to_string(id++) + "\n";
  t += "ab " + std::to_string(id++) + "\n";
  return t;
}

inline std::string kitten_lexicon_txt() {
  return "# comment line\n"
         "hello həloʊ\n"
         "Café || k a f e\n"
         "cafe kxxx\n"
         "CAFÉ zzz\n"
         "r ɑɹ\n"
         "d di\n"
         "two tu\n"
         "x-ray ɛksɹeɪ\n"
         "well wɛl\n"
         "known noʊn\n"
         " #indented ignored\n"
         "lonelyword\n";
}

// Maps each lower-case letter to itself, at cost 1; no digits.
inline std::string letter_guesser_fst(const std::filesystem::path& dir) {
  std::string isyms = "<eps> 0\n<s> 1\n</s> 2\n", osyms = isyms, text;
  int key = 3;
  for (char c = 'a'; c <= 'z'; ++c, ++key) {
    isyms += std::string(1, c) + " " + std::to_string(key) + "\n";
    osyms += std::string(1, c) + " " + std::to_string(key) + "\n";
    text += "0 0 " + std::string(1, c) + " " + std::string(1, c) + " 1\n";
  }
  text += "0 0\n";
  return compile_fst(dir, "guesser", text, isyms, osyms);
}

inline void write_kitten_frontend_files(const std::filesystem::path& folder, bool with_space = true) {
  write_file(folder / "tokens.txt", kitten_tokens_txt(with_space));
  write_file(folder / "lexicon.txt", kitten_lexicon_txt());
  write_file(folder / "guesser.fst", letter_guesser_fst(folder / "fst-src"));
}

}  // namespace pelio::test
