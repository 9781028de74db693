// Typed reading of a command's JSON arguments, so that handlers never parse
// JSON by hand. Every failure is the framework's fixed text, which the page
// receives unchanged:
//
//   invalid args `dark` for command `set_titlebar_theme`: command set_titlebar_theme missing required key dark
//   invalid args `sid` for command `render_tts_preview`: invalid type: string "x", expected a 32-bit signed integer
//
//   pelio::Args args("set_titlebar_theme", json);
//   auto dark = args.required_bool("dark");          // Result<bool>
//   auto sid = args.optional_i32("sid");             // Result<std::optional<int32_t>>
//   if (!dark) return pelio::Err(dark.error());
//
// An optional key that is absent or null is "not given". Keys are camelCase
// as the page sends them. Objects inside the arguments are read by readers
// of their own, whose errors name the key by its path:
//
//   invalid args `payload.sentences[0].text` for command `tts_pipeline_start`: ...
//
// A value object; use from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/json_fwd.h"
#include "framework/base/result.h"

namespace pelio {

class Args {
 public:
  Args(std::string command, Json values);

  const std::string& command() const { return command_; }
  const Json& json() const { return *values_; }

  Result<bool> required_bool(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::string> required_string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<int32_t> required_i32(std::string_view key) const;
  Result<std::optional<int32_t>> optional_i32(std::string_view key) const;
  Result<uint32_t> required_u32(std::string_view key) const;
  Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;
  // Finite numbers only: JSON cannot carry NaN or infinities, so anything
  // else is a wrong type.
  Result<double> required_f64(std::string_view key) const;
  Result<std::optional<double>> optional_f64(std::string_view key) const;
  // An array of integers 0..255, or the bytes sent beside the arguments.
  Result<std::vector<uint8_t>> required_bytes(std::string_view key) const;
  Result<std::vector<std::string>> required_strings(std::string_view key) const;
  // Any JSON value, for records that their own module reads.
  Result<Json> required_value(std::string_view key) const;
  // A reader over the object under key.
  Result<Args> required_object(std::string_view key) const;
  // Readers over each object of the list under key, in order.
  Result<std::vector<Args>> required_objects(std::string_view key) const;

  // The error text for `key` with a reason, in the framework's one form.
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  // The value under key; nullptr when absent or null.
  const Json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;

  // A reader of `values`, which lies inside `root`.
  Args(std::string command, std::shared_ptr<const Json> root, const Json* values, std::string path);

  std::string command_;
  std::shared_ptr<const Json> root_;  // shared by the readers of its objects
  const Json* values_;
  std::string path_;  // "payload." for a reader of the object under "payload"
};

}  // namespace pelio
