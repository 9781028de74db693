/*
 * Validates the payload of four commands without converting it into a struct. Each public function
 * builds a Record over the call's arguments, calls open() to take the payload, and then asks for
 * one field after another. The first failure ends the check and becomes the command's error, so
 * the order of the calls decides which of several faults is reported. Unknown keys are not looked
 * at.
 */
#include "plugins/mobile_tts/models.h"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "framework/base/json.h"

namespace pelio::plugins::mobile_tts {
namespace {

// Words the value actually found for an error message: scalars show their content, as in integer
// `-1` or string "7", while arrays and objects are named by kind only.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + json::quote(v.get<std::string>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + json::write(v) + "`";
    case Json::value_t::number_float: return "floating point `" + json::write(v) + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
  }
}

// Checks one record against its fields; every failure is the payload's
// argument error with a reason in the framework's words.
class Record {
 public:
  explicit Record(const Args& args) : args_(args) {}

  // Must succeed before any field check. Until then value_ is a JSON null, in which every required
  // field would look missing.
  Status open() {
    auto payload = args_.required_value("payload");
    // This error is passed on as it stands because the lookup has already worded it; fail() would
    // wrap it a second time.
    if (!payload) return Err(payload.error());
    if (!payload->is_object()) return fail("invalid type: " + describe(*payload) + ", expected a map");
    value_ = std::move(*payload);
    return {};
  }

  Status u32(const char* key, bool required = true) {
    const Json* v = field(key);
    if (!v) return absent(key, required);
    // Integers may be stored signed or unsigned, so both forms are tested. 4294967295 passes,
    // while 4294967296 and -1 are integers out of range and give "invalid value". 7.0 is stored as
    // floating point and gives "invalid type".
    bool ok = (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) ||
              (v->is_number_integer() && v->get<int64_t>() >= 0 &&
               v->get<int64_t>() <= std::numeric_limits<uint32_t>::max());
    if (ok) return {};
    if (v->is_number_integer() || v->is_number_unsigned())
      return fail("invalid value: " + describe(*v) + ", expected u32");
    return fail("invalid type: " + describe(*v) + ", expected u32");
  }

  Status f32(const char* key) {
    const Json* v = field(key);
    if (!v) return absent(key, true);
    if (!v->is_number()) return fail("invalid type: " + describe(*v) + ", expected f32");
    double x = v->get<double>();
    // The range is tested on the double, before any narrowing: 1e39 is finite as a double but
    // beyond the largest float, about 3.4e38. Whole numbers are accepted too.
    if (!std::isfinite(x) || std::fabs(x) > std::numeric_limits<float>::max())
      return fail("invalid value: " + describe(*v) + ", expected f32");
    return {};
  }

  Status text(const char* key, bool required = true) {
    const Json* v = field(key);
    if (!v) return absent(key, required);
    if (!v->is_string()) return fail("invalid type: " + describe(*v) + ", expected a string");
    return {};
  }

  Status texts(const char* key, bool required = true) {
    const Json* v = field(key);
    if (!v) return absent(key, required);
    if (!v->is_array()) return fail("invalid type: " + describe(*v) + ", expected a sequence");
    // An empty array passes. The first item that is not a string ends the check, and the message
    // describes that item, not the array.
    for (const auto& item : *v)
      if (!item.is_string()) return fail("invalid type: " + describe(item) + ", expected a string");
    return {};
  }

 private:
  // An optional field may be absent or null; a required one neither.
  const Json* field(const char* key) const {
    // The returned pointer leads into value_, so it is valid only while this Record lives and
    // value_ is left alone.
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // Called once field() has returned null. An optional field is then fine; for a required one,
  // contains() tells an explicit null from a key that is not there, and each gets its own message.
  Status absent(const char* key, bool required) {
    if (!required) return {};
    if (value_.contains(key)) return fail(std::string("invalid type: null, expected a value for `") + key + "`");
    return fail(std::string("missing field `") + key + "`");
  }
  Status fail(const std::string& reason) const { return Err(args_.invalid("payload", reason)); }

  // Held by reference, so the arguments must outlive the Record; the functions below keep it as a
  // local for that reason.
  const Args& args_;
  Json value_;
};

// Returns from the enclosing function on failure, evaluating the expression once. It fits only
// functions whose return type can take a Status.
#define PELIO_TRY(expr) \
  if (auto s_ = (expr); !s_) return s_

}  // namespace

Status check_speak_request(const Args& args) {
  Record r(args);
  PELIO_TRY(r.open());
  PELIO_TRY(r.u32("requestId"));
  PELIO_TRY(r.texts("sentences"));
  PELIO_TRY(r.u32("startIndex"));
  PELIO_TRY(r.f32("volume"));
  PELIO_TRY(r.f32("rate"));
  return {};
}

// Only title is required. Its type is checked but not its content, so an empty title passes.
Status check_now_playing_request(const Args& args) {
  Record r(args);
  PELIO_TRY(r.open());
  PELIO_TRY(r.text("title"));
  PELIO_TRY(r.text("subtitle", false));
  PELIO_TRY(r.text("historyContext", false));
  PELIO_TRY(r.texts("historyAck", false));
  return {};
}

Status check_audio_session_start_request(const Args& args) {
  Record r(args);
  PELIO_TRY(r.open());
  return r.u32("requestId");
}

Status check_audio_set_volume_request(const Args& args) {
  Record r(args);
  PELIO_TRY(r.open());
  return r.f32("volume");
}

}  // namespace pelio::plugins::mobile_tts
