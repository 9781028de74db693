// The engine's one error type and its small result wrapper.
//
//   Result<SafeTensors> st = SafeTensors::from_bytes(std::move(bytes));
//   if (!st) report(st.error().display());   // "format: safetensors: ..."
//
// Every fallible engine operation returns Result<T> (Status for no value).
// An Error is a kind plus a fixed English text; display() prefixes the kind,
// debug() prints the kind's name and the quoted text. Plain values; safe to
// copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace tavlin_tts {
namespace error {

class Error {
 public:
  enum class Kind : uint8_t { Io, Format, Shape, Invalid };

  static Error Io(std::string text) { return {Kind::Io, std::move(text)}; }
  static Error Format(std::string text) { return {Kind::Format, std::move(text)}; }
  static Error Shape(std::string text) { return {Kind::Shape, std::move(text)}; }
  static Error Invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  // "io: ", "format: ", "shape: " or "invalid argument: " and the text.
  std::string display() const;
  // The kind's name and the quoted text: Format("npy: missing magic").
  std::string debug() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

std::string_view kind_name(Error::Kind kind);

// Error::Io with the platform's text for the error code.
Error io_error(const std::error_code& ec);

}  // namespace error

using error::Error;

// A value or an Error. Check with `if (r)` before value().
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// Text helpers shared by the engine's messages.
namespace text {

// A string literal: double quotes, C-style escapes (\" \\ \n \r \t) and
// \u{XX} for other control characters; other characters as they are.
std::string quoted(std::string_view utf8);

// "[512, 2]".
std::string shape_list(std::span<const uint64_t> dims);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace text
}  // namespace tavlin_tts
