// A small strict JSON reader for the engine's file headers and metadata.
//
//   json::Value v;
//   std::string why;
//   if (!json::parse(text, v, why)) fail("header is not JSON: " + why);
//
// Unlike a DOM that folds repeated keys, objects keep every member in file
// order, so callers decide what a repeated key means. Numbers keep their
// literal so that 64-bit integers stay exact. Nesting is capped at
// kMaxDepth. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlin_tts::json {

inline constexpr int kMaxDepth = 128;

struct Member;

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;            // String: the decoded text; Number: the literal
  std::vector<Value> items;    // Array
  std::vector<Member> members; // Object, in file order, repeats kept
};

struct Member {
  std::string key;
  Value value;
};

// One JSON value with optional white space around it; false and a
// description ("expected `,` or `}` at line 1 column 9") otherwise.
bool parse(std::string_view text, Value& out, std::string& why);

// "a string", "an object", "the number -3", ...: for type mismatch messages.
std::string describe(const Value& v);

// A non-negative integer literal (no fraction, no exponent) that fits.
std::optional<uint64_t> as_u64(const Value& v);

// Any number, as the nearest double.
std::optional<double> as_f64(const Value& v);

}  // namespace tavlin_tts::json
