/*
 * Parses JSON text into a tree of Value nodes by recursive descent, with one byte of lookahead
 * choosing the rule. Each rule starts at pos_, moves it past what it accepts and returns false on
 * the first error; fail records the message, and the false result unwinds to run. Numbers are
 * checked for syntax but kept as text, so as_u64 and as_f64 convert them later without an earlier
 * loss of precision. describe words a value for use in messages.
 */
#include "json_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "tavlin_tts/error.h"

namespace tavlin_tts::json {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Accepts exactly one value with optional whitespace around it. On failure out may hold the part
  // parsed so far, so callers should go by the return value.
  bool run(Value& out, std::string& why) {
    skip_ws();
    if (!value(out, 0)) {
      why = why_;
      return false;
    }
    skip_ws();
    if (pos_ != s_.size()) {
      fail("trailing characters");
      why = why_;
      return false;
    }
    return true;
  }

 private:
  // Finds the position by rescanning from the start, a cost paid only on failure. Columns count
  // bytes, from 1: for "[1 x" the stray x is column 4, while at end of input the last byte is
  // named, so "[1" reports column 2. It returns false so that rules can write return fail(...).
  bool fail(std::string_view what) {
    size_t line = 1, column = 0;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        line++;
        column = 0;
      } else {
        column++;
      }
    }
    why_ = std::string(what) + " at line " + std::to_string(line) + " column " +
           std::to_string(column + (pos_ < s_.size() ? 1 : 0));
    return false;
  }

  bool eof() const { return pos_ >= s_.size(); }
  // Needs !eof(); callers test that first or have already seen the byte.
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) pos_++;
  }

  bool value(Value& out, int depth) {
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"':
        out.type = Value::Type::String;
        return string(out.text);
      case 't': return literal("true", out, Value::Type::Bool, true);
      case 'f': return literal("false", out, Value::Type::Bool, false);
      case 'n': return literal("null", out, Value::Type::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("expected value");
    }
  }

  // Does not look at what follows the word: for "truex" it succeeds, and run then reports the x as
  // trailing characters. The flag b has no meaning for null.
  bool literal(std::string_view word, Value& out, Value::Type type, bool b) {
    for (char w : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (peek() != w) return fail("expected value");
      pos_++;
    }
    out.type = type;
    out.boolean = b;
    return true;
  }

  bool digits() {
    size_t start = pos_;
    while (!eof() && peek() >= '0' && peek() <= '9') pos_++;
    return pos_ > start;
  }

  // Called on a minus sign or a digit. A leading 0 ends the integer part, so "01" stops after the
  // 0 and the caller trips over the 1.
  bool number(Value& out) {
    size_t start = pos_;
    if (peek() == '-') pos_++;
    if (eof()) return fail("EOF while parsing a number");
    if (peek() == '0') {
      pos_++;
    } else if (!digits()) {
      return fail("invalid number");
    }
    if (!eof() && peek() == '.') {
      pos_++;
      if (!digits()) return fail(eof() ? "EOF while parsing a number" : "invalid number");
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      pos_++;
      if (!eof() && (peek() == '+' || peek() == '-')) pos_++;
      if (!digits()) return fail(eof() ? "EOF while parsing a number" : "invalid number");
    }
    out.type = Value::Type::Number;
    out.text.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Advances only past accepted digits, so an error points at the offending character.
  bool hex4(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (eof()) return fail("EOF while parsing a string");
      char c = peek();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail("invalid escape");
      v = v * 16 + static_cast<uint32_t>(d);
      pos_++;
    }
    return true;
  }

  // Expects pos_ on the opening quote. Plain bytes are gathered as runs and copied in one go at
  // each escape and at the closing quote.
  bool string(std::string& out) {
    pos_++;  // opening quote
    out.clear();
    size_t run = pos_;  // start of the current run of plain bytes
    // Each run is checked on its own. That loses nothing, because an escape starts with an ASCII
    // backslash, which cannot occur inside a multi-byte sequence. A bad run is reported at its
    // end, not at the bad byte.
    auto flush = [&] {
      std::string_view plain = s_.substr(run, pos_ - run);
      if (!text::is_valid_utf8(plain)) return false;
      out.append(plain);
      return true;
    };
    while (true) {
      if (eof()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        if (!flush()) return fail("invalid UTF-8 in string");
        pos_++;
        return true;
      }
      if (c < 0x20) return fail("control character in string");
      if (c != '\\') {
        pos_++;
        continue;
      }
      if (!flush()) return fail("invalid UTF-8 in string");
      pos_++;
      if (eof()) return fail("EOF while parsing a string");
      char e = peek();
      pos_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!hex4(cp)) return false;
          // A trailing surrogate is valid only right after a leading one, which the next branch
          // consumes together with it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Near the end of the input substr returns fewer than two bytes, which compare
            // unequal, so no separate end check is needed.
            if (s_.substr(pos_, 2) != "\\u") return fail("unpaired surrogate in \\u escape");
            pos_ += 2;
            uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("unpaired surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          // Steps back so that the reported position is the unknown escape letter.
          pos_--;
          return fail("invalid escape");
      }
      // The next run begins after the escape; otherwise its raw bytes would be copied as well.
      run = pos_;
    }
  }

  bool array(Value& out, int depth) {
    // Bounds the recursion, and with it the stack used by nested input. The outermost container
    // has depth 0, so kMaxDepth levels are accepted.
    if (depth >= kMaxDepth) return fail("nesting too deep");
    pos_++;
    out.type = Value::Type::Array;
    skip_ws();
    if (!eof() && peek() == ']') {
      pos_++;
      return true;
    }
    while (true) {
      skip_ws();
      // The element is created first and filled in place. The reference stays valid during the
      // recursion, since nested rules append only to their own value's lists.
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      // After a comma the loop demands another value, so "[1,]" fails with "expected value".
      if (peek() == ',') {
        pos_++;
        continue;
      }
      if (peek() == ']') {
        pos_++;
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  bool object(Value& out, int depth) {
    if (depth >= kMaxDepth) return fail("nesting too deep");
    pos_++;
    out.type = Value::Type::Object;
    skip_ws();
    if (!eof() && peek() == '}') {
      pos_++;
      return true;
    }
    while (true) {
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      // Also what rejects a trailing comma: in {"a":1,} the closing brace is found where a key
      // must start.
      if (peek() != '"') return fail("key must be a string");
      Member m;
      if (!string(m.key)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      pos_++;
      skip_ws();
      if (!value(m.value, depth + 1)) return false;
      // Members keep their input order, and a repeated key is stored again instead of replacing
      // the first.
      out.members.push_back(std::move(m));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        pos_++;
        continue;
      }
      if (peek() == '}') {
        pos_++;
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  // A view, so the input must outlive the parser. The resulting values hold their own copies of
  // strings and numbers.
  std::string_view s_;
  size_t pos_ = 0;
  std::string why_;
};

}  // namespace

// Clears out first, because the rules append to its lists and do not empty them.
bool parse(std::string_view text, Value& out, std::string& why) {
  out = Value{};
  return Parser(text).run(out, why);
}

// Numbers appear as they were written, and strings are quoted and escaped; arrays and objects are
// named without their contents.
std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.boolean ? "the boolean true" : "the boolean false";
    case Value::Type::Number: return "the number " + v.text;
    case Value::Type::String: return "the string " + text::quoted(v.text);
    case Value::Type::Array: return "an array";
    case Value::Type::Object: return "an object";
  }
  return "a value";
}

// Accepts plain digits only: 1.0, 1e3 and -0 are refused even though their values are whole. A
// value above 2^64 - 1 makes from_chars report an error and also gives nullopt.
std::optional<uint64_t> as_u64(const Value& v) {
  if (v.type != Value::Type::Number) return std::nullopt;
  if (v.text.find_first_of("-.eE") != std::string::npos) return std::nullopt;
  uint64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (ec != std::errc() || ptr != v.text.data() + v.text.size()) return std::nullopt;
  return out;
}

std::optional<double> as_f64(const Value& v) {
  if (v.type != Value::Type::Number) return std::nullopt;
  double out = 0;
  auto [ptr, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  // from_chars leaves out untouched in this case, so the result is worked out from the text.
  if (ec == std::errc::result_out_of_range) {
    // Overflow saturates to an infinity, underflow to a signed zero.
    bool negative = v.text[0] == '-';
    size_t e = v.text.find_first_of("eE");
    bool big;
    if (e == std::string::npos) {
      size_t first = negative ? 1 : 0;
      // The parser allows no leading zeros, so a first digit of 0 means the integer part is
      // exactly 0.
      big = v.text[first] != '0';  // no exponent: only a non-zero integer part overflows
    } else {
      // The sign of the exponent decides: 1e999 becomes infinity, -1e-999 becomes -0.0. The parser
      // guarantees a character after the e.
      big = v.text[e + 1] != '-';
    }
    if (big) return negative ? -HUGE_VAL : HUGE_VAL;
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != v.text.data() + v.text.size()) return std::nullopt;
  return out;
}

}  // namespace tavlin_tts::json
