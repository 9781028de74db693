// Result<T>: a value or an error text, returned by every operation that can
// fail instead of throwing.
//
//   Result<int> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return Err(r.error());
//   use(*r);
//
// Plain value type; no threading concerns beyond those of T.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelio {

// The error half of a Result, built with Err("text") or Err(value).
template <class E = std::string>
struct Err {
  E value;
  explicit Err(E v) : value(std::move(v)) {}
};
Err(const char*) -> Err<std::string>;
Err(std::string_view) -> Err<std::string>;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U>
    requires std::is_constructible_v<E, U>
  Result(Err<U> e) : v_(std::in_place_index<1>, E(std::move(e.value))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { assert(!has_value()); return std::get<1>(v_); }
  E& error() { assert(!has_value()); return std::get<1>(v_); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U>
    requires std::is_constructible_v<E, U>
  Result(Err<U> e) : error_(E(std::move(e.value))), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const { assert(!ok_); return error_; }

 private:
  E error_{};
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace pelio
