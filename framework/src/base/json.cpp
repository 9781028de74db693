#include "framework/base/json.h"

#include <charconv>
#include <cmath>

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

void write_value(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        out += quote(key);
        out += ':';
        write_value(item, out);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write_value(item, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::number_float:
      write_number(v.get<double>(), out);
      break;
    case Json::value_t::binary:
      // Never produced by our code; write the bytes as a number array.
      write_value(Json(v.get_binary()), out);
      break;
    default:
      out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string write(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

std::optional<Json> parse(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::string quote(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pelio::json
