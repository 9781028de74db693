// JSON values and their one text form.
//
//   pelio::Json j = {{"positionSeconds", 0.0}, {"done", false}};
//   std::string text = pelio::json::write(j);  // {"positionSeconds":0.0,"done":false}
//   auto back = pelio::json::parse(text);      // Result<Json>: the value, or why not
//
// Objects keep their keys in insertion order. Whole floating-point numbers
// are written without an exponent and with ".0", so that a float stays a
// float for readers that tell the two apart; NaN and infinities become null.
// Reading is linear in the text and bounded (size, nesting depth, number of
// items), writing never recurses, so no text and no value can exhaust the
// stack. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio::json {

// What parse accepts. The defaults hold far more than any settings file or
// command argument needs (a megabyte of bytes is a million items) and keep a
// hostile text from taking the program's memory or stack.
struct Limits {
  size_t max_bytes = size_t{64} << 20;
  size_t max_depth = 512;
  size_t max_items = size_t{8} << 20;
};

std::string write(const Json& value);

// Parses text that is one complete JSON value. The error names what is
// wrong: "not valid JSON at byte 7", "the value nests deeper than 512
// levels", "the value holds more than 8388608 items", "the text is 70000000
// bytes, more than 67108864".
Result<Json> parse(std::string_view text, const Limits& limits = {});

// The JSON string literal of text (quotes and escapes), for error replies.
std::string quote(std::string_view text);

}  // namespace pelio::json
