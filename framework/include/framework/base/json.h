// JSON values and their one text form.
//
//   pelio::Json j = {{"positionSeconds", 0.0}, {"done", false}};
//   std::string text = pelio::json::write(j);  // {"positionSeconds":0.0,"done":false}
//
// Objects keep their keys in insertion order. Whole floating-point numbers
// are written without an exponent and with ".0", so that a float stays a
// float for readers that tell the two apart; NaN and infinities become null.
// Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

using Json = nlohmann::ordered_json;

namespace json {

std::string write(const Json& value);

// Parses text; none when it is not one complete JSON value.
std::optional<Json> parse(std::string_view text);

// The JSON string literal of text (quotes and escapes), for error replies.
std::string quote(std::string_view text);

}  // namespace json
}  // namespace pelio
