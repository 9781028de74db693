// Private to the read-aloud commands: reads typed arguments of one command
// from its JSON object (camelCase keys; a missing key and null are alike).
// The first failure is kept and every later read is skipped, so a command
// reads all its keys and then checks status() once.
//
//   Args args("download_tts_models", json);
//   auto model_id = args.optional_text("modelId");
//   if (auto s = args.status(); !s) return Err(s.error());
//
// A nested object is read by an Args over it whose keys are named with a
// prefix ("payload.sentences"). Not shared between threads.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/json.h"
#include "framework/base/result.h"

namespace pelio::commands::tts {

class Args {
 public:
  Args(std::string_view command, const Json& args, std::string prefix = "")
      : command_(command), args_(args), prefix_(std::move(prefix)) {
    if (!args_.is_null() && !args_.is_object()) fail("", "expected an object of arguments");
  }

  std::optional<std::string> optional_text(std::string_view key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return fail(key, "expected a string"), std::nullopt;
    return v->get<std::string>();
  }
  std::string text(std::string_view key) { return required(key, optional_text(key)); }

  template <class Int>
  std::optional<Int> optional_integer(std::string_view key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    const char* what = std::numeric_limits<Int>::is_signed ? "expected an i32" : "expected a u32";
    if (v->is_number_unsigned()) {
      auto n = v->get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return fail(key, what), std::nullopt;
      return static_cast<Int>(n);
    }
    if (v->is_number_integer()) {
      auto n = v->get<int64_t>();
      if (n < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
          n > static_cast<int64_t>(std::numeric_limits<Int>::max()))
        return fail(key, what), std::nullopt;
      return static_cast<Int>(n);
    }
    return fail(key, what), std::nullopt;
  }
  uint32_t u32(std::string_view key) { return required(key, optional_integer<uint32_t>(key)); }

  std::optional<double> optional_number(std::string_view key) {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) return fail(key, "expected a number"), std::nullopt;
    return v->get<double>();
  }

  // A required object or array; null when missing or mistyped (recorded).
  const Json* object(std::string_view key) { return typed(key, Json::value_t::object, "expected an object"); }
  const Json* array(std::string_view key) { return typed(key, Json::value_t::array, "expected a list"); }

  // The full name of a key of this reader, for nested readers.
  std::string key_name(std::string_view key) const { return prefix_ + std::string(key); }
  // Takes over the first failure of a nested reader.
  void absorb(const Args& nested) {
    if (!error_ && nested.error_) error_ = nested.error_;
  }

  Status status() const {
    if (error_) return Err(*error_);
    return {};
  }

 private:
  const Json* find(std::string_view key) const {
    if (error_ || !args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  const Json* typed(std::string_view key, Json::value_t type, std::string_view what) {
    const Json* v = find(key);
    if (!v) {
      fail(key, "missing required key");
      return nullptr;
    }
    if (v->type() != type) {
      fail(key, what);
      return nullptr;
    }
    return v;
  }
  template <class T>
  T required(std::string_view key, std::optional<T> value) {
    if (!value) {
      if (!error_) fail(key, "missing required key");
      return T{};
    }
    return std::move(*value);
  }
  void fail(std::string_view key, std::string_view reason) {
    if (error_) return;
    error_ = "invalid args `" + prefix_ + std::string(key) + "` for command `" +
             std::string(command_) + "`: " + std::string(reason);
  }

  std::string_view command_;
  const Json& args_;
  std::string prefix_;
  std::optional<std::string> error_;
};

}  // namespace pelio::commands::tts
