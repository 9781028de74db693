/*
 * Reads a SentencePiece model from its protocol-buffer bytes and turns text into piece ids.
 * Loading walks the top-level message with one wire reader, hands each nested message to its own
 * read function, refuses models whose features encode does not implement, and only then fills the
 * lookup table, the byte ids and the unknown-piece score. Encoding works on Unicode scalar values:
 * it normalises spaces, searches for the best-scoring split into pieces from left to right, and
 * follows the back pointers to emit ids. The search keeps its tables in locals and leaves the
 * loaded tokenizer unchanged.
 */
#include "tavlin_tts/tokenizer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace tavlin_tts {
namespace {

constexpr std::string_view kPrefix = "sentencepiece model: ";

Error format(std::string text) { return Error::Format(std::string(kPrefix) + text); }

// Protocol-buffer wire reader over a borrowed byte slice.
class Reader {
 public:
  // The span is not copied, so the bytes must outlive the reader and each Field::bytes cut from
  // it.
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool done() const { return pos_ >= bytes_.size(); }

  // Base-128, low seven bits first; a set top bit means another byte follows. 0xAC 0x02 gives 0x2C
  // + (2 << 7) = 300. On failure out keeps its old value.
  std::optional<Error> varint(uint64_t& out) {
    uint64_t v = 0;
    unsigned shift = 0;
    // Ten bytes hold 64 bits, and an eleventh is still accepted with its payload ignored. The
    // error below needs eleven bytes that all have the continuation bit set.
    for (int i = 0; i < 11; ++i) {
      if (pos_ >= bytes_.size()) return format("truncated varint");
      uint8_t b = bytes_[pos_++];
      if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;  // bits past 63 drop out
      if ((b & 0x80) == 0) {
        out = v;
        return std::nullopt;
      }
      shift += 7;
    }
    return format("varint too long");
  }

  // Hands out the next n bytes and moves past them. The overflow check comes first because a huge
  // n could wrap the sum to a small end that passes the bounds test.
  std::optional<Error> take(uint64_t n, std::span<const uint8_t>& out) {
    uint64_t end;
    if (__builtin_add_overflow(static_cast<uint64_t>(pos_), n, &end)) return format("length overflow");
    if (end > bytes_.size()) return format("truncated field");
    out = bytes_.subspan(pos_, n);
    pos_ = end;
    return std::nullopt;
  }

  // One field: its number, wire type and value (varint, fixed or bytes).
  struct Field {
    uint64_t number = 0;
    uint32_t wire = 0;
    uint64_t scalar = 0;
    std::span<const uint8_t> bytes;
  };

  // The key packs the field number above a three-bit wire type: 0x0A is field 1, wire type 2, and
  // 0x15 is field 2, wire type 5. The value is consumed whatever the number, so callers can ignore
  // fields they do not know and still stand at the next key.
  std::optional<Error> field(Field& f) {
    uint64_t key;
    if (auto e = varint(key)) return e;
    f.number = key >> 3;
    f.wire = static_cast<uint32_t>(key & 7);
    switch (f.wire) {
      case 0:
        return varint(f.scalar);
      case 1: {
        if (auto e = take(8, f.bytes)) return e;
        f.scalar = 0;
        // Little-endian, built from the top byte down, so the result does not depend on the host's
        // byte order or on alignment.
        for (int i = 7; i >= 0; --i) f.scalar = (f.scalar << 8) | f.bytes[i];
        return std::nullopt;
      }
      case 2: {
        uint64_t n;
        if (auto e = varint(n)) return e;
        return take(n, f.bytes);
      }
      case 5: {
        if (auto e = take(4, f.bytes)) return e;
        f.scalar = static_cast<uint64_t>(f.bytes[0]) | (static_cast<uint64_t>(f.bytes[1]) << 8) |
                   (static_cast<uint64_t>(f.bytes[2]) << 16) | (static_cast<uint64_t>(f.bytes[3]) << 24);
        return std::nullopt;
      }
      // The length of such a value is unknown here, so there is no way to step over it to the next
      // field.
      default:
        return format("unsupported wire type " + std::to_string(f.wire));
    }
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

enum PieceType : uint64_t { kNormal = 1, kUnknown = 2, kControl = 3, kUserDefined = 4, kUnused = 5, kByte = 6 };

// The initial values stand when the message omits a field: a piece without a type is a normal one.
struct Piece {
  std::string text;
  float score = 0.0f;
  uint64_t type = kNormal;
};

std::string_view as_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::optional<Error> read_piece(std::span<const uint8_t> bytes, Piece& piece) {
  Reader r(bytes);
  // Optional so that a missing text is an error while a text of length zero is not. A repeated
  // field replaces the earlier one, and a known number with another wire type is ignored.
  std::optional<std::span<const uint8_t>> text;
  while (!r.done()) {
    Reader::Field f;
    if (auto e = r.field(f)) return e;
    if (f.number == 1 && f.wire == 2) text = f.bytes;
    else if (f.number == 2 && f.wire == 5) piece.score = std::bit_cast<float>(static_cast<uint32_t>(f.scalar));
    else if (f.number == 3 && f.wire == 0) piece.type = f.scalar;
  }
  if (!text) return format("piece without text");
  if (!text::is_valid_utf8(as_text(*text))) return format("piece is not UTF-8");
  piece.text.assign(as_text(*text));
  return std::nullopt;
}

// The optionals keep "absent" apart from zero: a missing model_type is accepted, and a missing
// unk_id selects the fallback in from_model_bytes.
struct Trainer {
  std::optional<uint64_t> model_type;
  bool treat_whitespace_as_suffix = false;
  bool byte_fallback = false;
  std::optional<uint64_t> unk_id;
};

// charsmap points into the model bytes, so this struct serves only while those are alive. The
// three flags are true unless the model turns them off.
struct Normalizer {
  std::string name;
  std::span<const uint8_t> charsmap;
  bool add_dummy_prefix = true;
  bool remove_extra_whitespaces = true;
  bool escape_whitespaces = true;
};

std::optional<Error> read_trainer(std::span<const uint8_t> bytes, Trainer& t) {
  Reader r(bytes);
  while (!r.done()) {
    Reader::Field f;
    if (auto e = r.field(f)) return e;
    if (f.wire != 0) continue;
    if (f.number == 3) t.model_type = f.scalar;
    else if (f.number == 24) t.treat_whitespace_as_suffix = f.scalar != 0;
    else if (f.number == 35) t.byte_fallback = f.scalar != 0;
    else if (f.number == 40) t.unk_id = f.scalar;
  }
  return std::nullopt;
}

std::optional<Error> read_normalizer(std::span<const uint8_t> bytes, Normalizer& n) {
  Reader r(bytes);
  while (!r.done()) {
    Reader::Field f;
    if (auto e = r.field(f)) return e;
    // The name is used only in an error message, so bad UTF-8 is repaired rather than refused.
    if (f.wire == 2 && f.number == 1) n.name = text::utf8_lossy(as_text(f.bytes));
    else if (f.wire == 2 && f.number == 2) n.charsmap = f.bytes;
    else if (f.wire == 0 && f.number == 3) n.add_dummy_prefix = f.scalar != 0;
    else if (f.wire == 0 && f.number == 4) n.remove_extra_whitespaces = f.scalar != 0;
    else if (f.wire == 0 && f.number == 5) n.escape_whitespaces = f.scalar != 0;
  }
  return std::nullopt;
}

// Number of Unicode scalar values in valid UTF-8.
size_t count_chars(std::string_view s) {
  size_t n = 0;
  // Continuation bytes look like 10xxxxxx and are not counted: the four bytes E2 96 81 61 make two
  // characters.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "<0xAB>" (either case) or "<0x+A>"; the byte value or none.
std::optional<uint8_t> byte_piece_value(std::string_view s) {
  if (s.size() != 6 || s.substr(0, 3) != "<0x" || s[5] != '>') return std::nullopt;
  if (s[3] == '+') {
    int d = hex_digit(s[4]);
    if (d < 0) return std::nullopt;
    return static_cast<uint8_t>(d);
  }
  int hi = hex_digit(s[3]), lo = hex_digit(s[4]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

// Valid UTF-8 (after lossy repair) to scalar values.
std::vector<char32_t> decode(std::string_view text) {
  std::string valid = text::utf8_lossy(text);
  std::vector<char32_t> out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size();) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    // The lead byte alone gives the length. This relies on the repair above: in valid UTF-8 no
    // sequence starts with a continuation byte or runs past the end. E2 96 81 becomes 0x2581.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}


}  // namespace

// A piece's id is its position among the piece messages, so pieces that encode cannot match still
// take up an id.
Result<Tokenizer> Tokenizer::from_model_bytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return format("no pieces");
  std::vector<Piece> pieces;
  Trainer trainer;
  Normalizer normalizer;
  Reader r(bytes);
  while (!r.done()) {
    Reader::Field f;
    if (auto e = r.field(f)) return *e;
    if (f.wire != 2) continue;
    if (f.number == 1) {
      Piece p;
      if (auto e = read_piece(f.bytes, p)) return *e;
      pieces.push_back(std::move(p));
    } else if (f.number == 2) {
      // A repeated trainer or normalizer message starts again from the defaults instead of merging
      // with the one before.
      trainer = Trainer{};
      if (auto e = read_trainer(f.bytes, trainer)) return *e;
    } else if (f.number == 3) {
      normalizer = Normalizer{};
      if (auto e = read_normalizer(f.bytes, normalizer)) return *e;
    }
  }
  if (pieces.empty()) return format("no pieces");
  if (trainer.model_type && *trainer.model_type != 1) {
    return format("model_type " + std::to_string(*trainer.model_type) + " is not unigram");
  }
  if (trainer.treat_whitespace_as_suffix) return format("treat_whitespace_as_suffix is not supported");
  if (!normalizer.charsmap.empty()) {
    return format("normalizer " + text::quoted(normalizer.name) +
                  " has a precompiled character map; only the identity normalizer is supported");
  }

  Tokenizer tok;
  // The infinity also serves as the "nothing found" mark: without a normal piece that has a usable
  // score it stays in place and the isfinite check fails.
  float min_score = std::numeric_limits<float>::infinity();
  float max_score = -std::numeric_limits<float>::infinity();
  std::optional<uint32_t> last_unknown;
  std::array<bool, 256> byte_seen{};
  int n_bytes_seen = 0;
  for (size_t id = 0; id < pieces.size(); ++id) {
    const Piece& p = pieces[id];
    if (p.type == kNormal) {
      if (!std::isnan(p.score)) {
        min_score = std::min(min_score, p.score);
        max_score = std::max(max_score, p.score);
      }
    } else if (p.type == kUnknown) {
      last_unknown = static_cast<uint32_t>(id);
    } else if (p.type == kByte) {
      auto value = byte_piece_value(p.text);
      if (!value) return format("byte piece " + text::quoted(p.text));
      tok.byte_ids_[*value] = static_cast<uint32_t>(id);
      if (!byte_seen[*value]) {
        byte_seen[*value] = true;
        n_bytes_seen++;
      }
    }
  }
  if (!std::isfinite(min_score)) return format("no normal pieces");

  // A second pass, because the score of a user-defined piece needs max_score over all normal
  // pieces. With max_score -2, a piece of three characters gets 3 * -2 - 0.1 = -6.1.
  for (size_t id = 0; id < pieces.size(); ++id) {
    const Piece& p = pieces[id];
    float score;
    if (p.type == kNormal) {
      score = p.score;
    } else if (p.type == kUserDefined) {
      score = static_cast<float>(count_chars(p.text)) * max_score - 0.1f;
    } else {
      // Control, unknown, unused and byte pieces stay out of the table, so text that spells out
      // such a piece is not matched to its id.
      continue;
    }
    // encode tries no span longer than this, so each piece put in the table must be counted here.
    // For a repeated text the later id and score win.
    tok.max_piece_chars_ = std::max(tok.max_piece_chars_, count_chars(p.text));
    tok.pieces_[p.text] = PieceEntry{static_cast<uint32_t>(id), score};
  }

  // The trainer's id counts only if it is in range and names an unknown-type piece; otherwise the
  // last piece of that type is used.
  if (trainer.unk_id && *trainer.unk_id < pieces.size() && pieces[*trainer.unk_id].type == kUnknown) {
    tok.unk_id_ = static_cast<uint32_t>(*trainer.unk_id);
  } else if (last_unknown) {
    tok.unk_id_ = *last_unknown;
  } else {
    return format("no <unk> piece");
  }
  // encode indexes the byte ids with whatever byte it meets, so all 256 must have been set.
  if (trainer.byte_fallback && n_bytes_seen < 256) {
    return format("byte_fallback set but the byte pieces are incomplete");
  }
  tok.byte_fallback_ = trainer.byte_fallback;
  tok.piece_count_ = pieces.size();
  // Ten below the worst normal score, which makes an unknown character a last resort: with a
  // minimum of -12.5 it costs -22.5.
  tok.unk_score_ = min_score + (-10.0f);
  tok.add_dummy_prefix_ = normalizer.add_dummy_prefix;
  tok.remove_extra_whitespaces_ = normalizer.remove_extra_whitespaces;
  tok.escape_whitespaces_ = normalizer.escape_whitespaces;
  return tok;
}

std::vector<uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<char32_t> chars = decode(text);
  if (remove_extra_whitespaces_) {
    std::vector<char32_t> kept;
    kept.reserve(chars.size());
    for (char32_t c : chars) {
      // Drops leading spaces and shortens each run to one; the loop below trims the end. Two
      // spaces, "a", two spaces, "b" become "a b". Only U+0020 counts, so tabs and newlines are
      // kept.
      if (c == U' ' && (kept.empty() || kept.back() == U' ')) continue;
      kept.push_back(c);
    }
    while (!kept.empty() && kept.back() == U' ') kept.pop_back();
    chars = std::move(kept);
  }
  // Must come before the dummy prefix is added, or empty input would encode as a lone space mark.
  if (chars.empty()) return {};

  constexpr char32_t kSpaceMark = U'\u2581';
  std::vector<char32_t> norm;
  norm.reserve(chars.size() + 1);
  if (add_dummy_prefix_) norm.push_back(escape_whitespaces_ ? kSpaceMark : U' ');
  for (char32_t c : chars) norm.push_back(escape_whitespaces_ && c == U' ' ? kSpaceMark : c);

  const size_t n = norm.size();
  std::string utf8;
  utf8.reserve(n * 3);
  // Maps a character position to its byte offset, with one extra entry for the end. The search
  // counts characters while the table is keyed by bytes: a space mark followed by "a" gives 0, 3,
  // 4.
  std::vector<size_t> offset(n + 1);
  for (size_t i = 0; i < n; ++i) {
    offset[i] = utf8.size();
    text::append_utf8(utf8, norm[i]);
  }
  offset[n] = utf8.size();

  constexpr float kNegInf = -std::numeric_limits<float>::infinity();
  constexpr uint32_t kUnknownStep = std::numeric_limits<uint32_t>::max();
  // best[i] is the top score over splits of the first i characters; back_start[i] and back_id[i]
  // describe the last piece of that split. Pieces lead only to the right, so best[v] is final once
  // the loop reaches v.
  std::vector<float> best(n + 1, kNegInf);
  std::vector<size_t> back_start(n + 1, 0);
  std::vector<uint32_t> back_id(n + 1, kUnknownStep);
  best[0] = 0.0f;
  // Taken after the last append, since growing the string could move its buffer away from the
  // view.
  const std::string_view all(utf8);
  for (size_t v = 0; v < n; ++v) {
    if (best[v] == kNegInf) continue;
    bool single_matched = false;
    const size_t w_end = std::min(n, v + max_piece_chars_);
    for (size_t w = v + 1; w <= w_end; ++w) {
      auto it = pieces_.find(all.substr(offset[v], offset[w] - offset[v]));
      if (it == pieces_.end()) continue;
      if (w == v + 1) single_matched = true;
      float s = best[v] + it->second.score;
      // Strictly greater, so on a tie the split found first stays, which is the one whose last
      // piece starts further left.
      if (s > best[w]) {
        best[w] = s;
        back_start[w] = v;
        back_id[w] = it->second.id;
      }
    }
    // The unknown step is offered only where no one-character piece matched, even if a longer one
    // did. With "ab" at -3, "b" at -2 and an unknown score of -13, the text "ab" takes the whole
    // piece: -3 beats -15.
    if (!single_matched) {
      float s = best[v] + unk_score_;
      if (s > best[v + 1]) {
        best[v + 1] = s;
        back_start[v + 1] = v;
        back_id[v + 1] = kUnknownStep;
      }
    }
  }

  // Collected from the end of the text to its start, hence the reverse walk below. back_start[p]
  // is less than p, so the loop ends.
  std::vector<std::pair<size_t, uint32_t>> path;
  for (size_t p = n; p > 0; p = back_start[p]) path.emplace_back(back_start[p], back_id[p]);
  std::vector<uint32_t> ids;
  ids.reserve(path.size());
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (it->second != kUnknownStep) {
      ids.push_back(it->second);
    } else if (byte_fallback_) {
      // One id for each UTF-8 byte of the unknown character, so a two-byte character yields two
      // ids.
      for (size_t b = offset[it->first]; b < offset[it->first + 1]; ++b) {
        ids.push_back(byte_ids_[static_cast<unsigned char>(utf8[b])]);
      }
    } else {
      // Neighbouring unknown characters are not merged; each yields its own id.
      ids.push_back(unk_id_);
    }
  }
  return ids;
}

}  // namespace tavlin_tts
