#include "framework/base/json.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelio::json {
namespace {

void write_number(double x, std::string& out) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buf[400];
  const bool whole = std::trunc(x) == x;
  // Fixed notation keeps whole numbers free of exponents at any magnitude;
  // other numbers take the shortest text that reads back to the same double.
  auto res = whole ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed)
                   : std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, res.ptr);
  if (whole) out += ".0";
}

// Without recursion, so that no value is too deep to write: the open
// containers are a list of their own.
void write_value(const Json& root, std::string& out) {
  struct Open {
    const Json* container;
    Json::const_iterator next;
    bool first;
  };
  std::vector<Open> open;
  auto enter = [&](const Json& v) {
    switch (v.type()) {
      case Json::value_t::object:
        out += '{';
        open.push_back({&v, v.cbegin(), true});
        break;
      case Json::value_t::array:
        out += '[';
        open.push_back({&v, v.cbegin(), true});
        break;
      case Json::value_t::number_float:
        write_number(v.get<double>(), out);
        break;
      case Json::value_t::binary: {
        // Never produced by our code; written as a number array.
        out += '[';
        bool first = true;
        for (uint8_t b : v.get_binary()) {
          if (!first) out += ',';
          first = false;
          out += std::to_string(b);
        }
        out += ']';
        break;
      }
      default:
        out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  };
  enter(root);
  while (!open.empty()) {
    Open& top = open.back();
    const bool object = top.container->is_object();
    if (top.next == top.container->cend()) {
      out += object ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    if (object) {
      out += quote(top.next.key());
      out += ':';
    }
    const Json& child = *top.next;
    ++top.next;
    enter(child);  // may grow `open`: `top` is not used after this
  }
}

// Builds the value as the parser reads it. Object members are appended in
// order without a look-up each (the ordered object type would search its
// keys on every insert, quadratic in their number); repeated keys are
// settled once the object ends, the last value at the first key's place, as
// JSON.parse does.
// What is wrong inside a string, as ": ..." after the position; empty for
// other syntax errors, whose position says enough.
std::string string_problem(std::string_view what) {
  if (what.find("invalid string") == std::string_view::npos) return {};
  if (what.find("surrogate") != std::string_view::npos)
    return ": a string holds half of a UTF-16 surrogate pair (an escape from \\ud800 to \\udfff without its other half), "
           "which is no character";
  if (what.find("UTF-8") != std::string_view::npos) return ": a string holds bytes that are not UTF-8";
  if (what.find("control character") != std::string_view::npos) return ": a string holds a control character that is not escaped";
  if (what.find("\\u") != std::string_view::npos) return ": a string holds a \\u escape without four hexadecimal digits";
  return ": a string is not valid";
}

class Builder {
 public:
  explicit Builder(const Limits& limits) : limits_(limits) {}

  Json root;
  std::string error;

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return place(Json(v)); }
  bool string(std::string& v) { return place(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool key(std::string& k) {
    open_.back()->get_ref<Json::object_t&>().emplace_back(std::move(k), Json());
    return true;
  }
  bool end_object() {
    settle_repeated_keys(open_.back()->get_ref<Json::object_t&>());
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    return fail("not valid JSON at byte " + std::to_string(position > 0 ? position - 1 : 0) + string_problem(e.what()));
  }

 private:
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // Puts v where the parser is: the root, the next item of the open array,
  // or the value of the key just read.
  Json* put(Json&& v) {
    if (++n_values_ > limits_.max_items) {
      fail("the value holds more than " + std::to_string(limits_.max_items) + " items");
      return nullptr;
    }
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *open_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    Json& slot = top.get_ref<Json::object_t&>().back().second;
    slot = std::move(v);
    return &slot;
  }

  bool place(Json&& v) { return put(std::move(v)) != nullptr; }

  bool open(Json::value_t type) {
    if (open_.size() >= limits_.max_depth)
      return fail("the value nests deeper than " + std::to_string(limits_.max_depth) + " levels");
    // A container stays where it was put until it closes: its parent gets
    // no other item meanwhile.
    Json* container = put(Json(type));
    if (!container) return false;
    open_.push_back(container);
    return true;
  }

  static void settle_repeated_keys(Json::object_t& members) {
    const size_t n = members.size();
    if (n < 2) return;
    bool repeated = false;
    if (n <= 8) {
      for (auto i = members.begin() + 1; i != members.end() && !repeated; ++i)
        for (auto j = members.begin(); j != i && !repeated; ++j) repeated = i->first == j->first;
    } else {
      std::unordered_set<std::string_view> seen;
      seen.reserve(n);
      for (const auto& member : members)
        if (!seen.insert(member.first).second) {
          repeated = true;
          break;
        }
    }
    if (!repeated) return;
    Json::object_t merged;
    std::unordered_map<std::string_view, size_t> at;  // views into `members`, which stays put
    for (auto& [k, v] : members) {
      auto [it, fresh] = at.emplace(k, merged.size());
      if (fresh) merged.emplace_back(k, std::move(v));
      else (merged.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
    }
    members = std::move(merged);
  }

  const Limits& limits_;
  std::vector<Json*> open_;
  size_t n_values_ = 0;
};

}  // namespace

std::string write(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

Result<Json> parse(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_bytes)
    return Err("the text is " + std::to_string(text.size()) + " bytes, more than " + std::to_string(limits.max_bytes));
  Builder builder(limits);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return Err(std::string("not valid JSON: ") + e.what());
  }
  if (!ok) return Err(builder.error.empty() ? std::string("not valid JSON") : std::move(builder.error));
  return std::move(builder.root);
}

std::string quote(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pelio::json
