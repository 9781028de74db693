/*
 * Reads typed arguments of a command out of a JSON object and words the refusal when one is
 * missing or of the wrong type. The getters look keys up with find, for which an absent key and a
 * JSON null are the same. The optional getters then return an empty optional, the required ones an
 * error; a value of the wrong type is an error in both. Nested Args share one root and point into
 * it, so they stay valid after the outer Args is gone.
 */
#include "framework/ipc/args.h"

#include <cmath>
#include <limits>

#include "framework/base/json.h"

namespace pelio {
namespace {

// The value's kind and, for scalars, its text, as the reason names it.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: {
      std::string s = v.get<std::string>();
      // The cut counts bytes and may split a character; json::quote then puts a replacement
      // character in place of the broken piece.
      if (s.size() > 64) s = s.substr(0, 64) + "...";
      return "string " + json::quote(s);
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + json::write(v) + "`";
    case Json::value_t::number_float: return "floating point `" + json::write(v) + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "bytes";
    default: return "null";
  }
}

// Gives, for example: invalid type: string "5", expected i32.
std::string wrong_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// An integral JSON number (floats are not integers, even 2.0); huge
// unsigned values saturate so that range checks reject them.
std::optional<int64_t> as_integer(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

// values_ is taken from root_, so root_ must be initialised first, which follows the order of
// declaration in the class. The JSON sits behind the shared_ptr, so it does not move when an Args
// is copied or moved, and values_ stays good.
Args::Args(std::string command, Json values)
    : command_(std::move(command)), root_(std::make_shared<const Json>(std::move(values))), values_(root_.get()) {}

// For nested objects: values must point into root, since root is what keeps it alive. A path that
// is not empty ends in ".", because invalid puts the key right after it.
Args::Args(std::string command, std::shared_ptr<const Json> root, const Json* values, std::string path)
    : command_(std::move(command)), root_(std::move(root)), values_(values), path_(std::move(path)) {}

// The pointer returned is good for as long as something holds root_. If values_ is not an object,
// each key counts as absent.
const Json* Args::find(std::string_view key) const {
  if (!values_->is_object()) return nullptr;
  auto it = values_->find(std::string(key));
  if (it == values_->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + path_ + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

std::string Args::missing(std::string_view key) const {
  return invalid(key, "command " + command_ + " missing required key " + path_ + std::string(key));
}

Result<std::optional<bool>> Args::optional_bool(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<bool>();
  if (!v->is_boolean()) return Err(invalid(key, wrong_type(*v, "a boolean")));
  return std::optional<bool>(v->get<bool>());
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return Err(invalid(key, wrong_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<int32_t>> Args::optional_i32(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<int32_t>();
  auto n = as_integer(*v);
  if (!n) return Err(invalid(key, wrong_type(*v, "i32")));
  // 3000000000 is an integer but above 2147483647, so it is refused here as an invalid value,
  // while 2.0 is already refused above as an invalid type.
  if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max())
    return Err(invalid(key, "invalid value: integer `" + json::write(*v) + "`, expected i32"));
  return std::optional<int32_t>(static_cast<int32_t>(*n));
}

Result<std::optional<uint32_t>> Args::optional_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<uint32_t>();
  auto n = as_integer(*v);
  if (!n) return Err(invalid(key, wrong_type(*v, "u32")));
  // The highest value accepted is 4294967295. -1 is refused here, before the cast could wrap it to
  // that same number.
  if (*n < 0 || *n > std::numeric_limits<uint32_t>::max())
    return Err(invalid(key, "invalid value: integer `" + json::write(*v) + "`, expected u32"));
  return std::optional<uint32_t>(static_cast<uint32_t>(*n));
}

Result<std::optional<double>> Args::optional_f64(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::optional<double>();
  // Integers pass as well, so an argument written as 3 is read as 3.0.
  if (!v->is_number()) return Err(invalid(key, wrong_type(*v, "f64")));
  double x = v->get<double>();
  if (!std::isfinite(x)) return Err(invalid(key, "invalid value: a number that is not finite, expected f64"));
  return std::optional<double>(x);
}

// Builds each required_ getter from the optional_ one of the same name. An error in the outer
// Result is passed on unchanged, so a wrong type keeps its own message; an empty optional inside
// it becomes the missing-key error.
#define PELIO_REQUIRED(Type, name)                                  \
  Result<Type> Args::required_##name(std::string_view key) const {  \
    auto r = optional_##name(key);                                  \
    if (!r) return Err(r.error());                                  \
    if (!*r) return Err(missing(key));                              \
    return std::move(**r);                                          \
  }
PELIO_REQUIRED(bool, bool)
PELIO_REQUIRED(std::string, string)
PELIO_REQUIRED(int32_t, i32)
PELIO_REQUIRED(uint32_t, u32)
PELIO_REQUIRED(double, f64)
#undef PELIO_REQUIRED

Result<std::vector<uint8_t>> Args::required_bytes(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  // Bytes come in two forms: a binary value, as read_args_with_bytes stores it, or an array of
  // integers from 0 to 255. In an array the first bad item refuses the whole argument.
  if (v->is_binary()) return std::vector<uint8_t>(v->get_binary());
  if (!v->is_array()) return Err(invalid(key, wrong_type(*v, "a sequence of bytes")));
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    auto n = as_integer(item);
    if (!n) return Err(invalid(key, wrong_type(item, "u8")));
    if (*n < 0 || *n > 255) return Err(invalid(key, "invalid value: integer `" + json::write(item) + "`, expected u8"));
    out.push_back(static_cast<uint8_t>(*n));
  }
  return out;
}

Result<std::vector<std::string>> Args::required_strings(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  if (!v->is_array()) return Err(invalid(key, wrong_type(*v, "a sequence of strings")));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) return Err(invalid(key, wrong_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Json> Args::required_value(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  // A copy, so the caller's value does not depend on root_. An explicit null does not get here, as
  // find has already reported it missing.
  return *v;
}

Result<Args> Args::required_object(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  if (!v->is_object()) return Err(invalid(key, wrong_type(*v, "a map")));
  // The key "opts" at the top gives the path "opts.", so a bad "width" inside it is reported as
  // "opts.width".
  return Args(command_, root_, v, path_ + std::string(key) + ".");
}

Result<std::vector<Args>> Args::required_objects(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  if (!v->is_array()) return Err(invalid(key, wrong_type(*v, "a sequence")));
  std::vector<Args> out;
  out.reserve(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    // The index becomes part of the key, so a message names the item at fault: the third element
    // of "files" is "files[2]", and a key inside it "files[2].name".
    std::string item_key = std::string(key) + "[" + std::to_string(i) + "]";
    const Json& item = (*v)[i];
    if (!item.is_object()) return Err(invalid(item_key, wrong_type(item, "a map")));
    out.push_back(Args(command_, root_, &item, path_ + item_key + "."));
  }
  return out;
}

}  // namespace pelio
