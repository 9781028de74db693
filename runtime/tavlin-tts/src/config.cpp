/*
 * Turns the metadata strings of a weights file into a checked ModelConfig. Two field tables pair
 * JSON names with struct members, and one generic parser fills either struct from an object or an
 * array, starting from the struct's defaults. from_safetensors checks the format tag, parses both
 * structs, applies the optional numbers and finally calls validate(), which tests the values
 * against each other. Parsing alone proves only that values have the right type; ranges,
 * divisibility and size limits are settled in validate(), whose later checks rely on earlier ones.
 */
#include "tavlin_tts/config.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <variant>
#include <vector>

#include "json_reader.h"

namespace tavlin_tts {
namespace {

// One row of a field table. The variant's alternative records whether the member is an integer or
// a double, and set_field chooses its conversion from that.
template <class C>
struct Field {
  const char* name;
  std::variant<uint64_t C::*, double C::*> member;
};

// The row order is part of the input format: the array form assigns values by position, so moving
// a row changes what existing arrays mean. A field without a row cannot be set from JSON and keeps
// its default.
const std::vector<Field<LmConfig>>& lm_fields() {
  static const std::vector<Field<LmConfig>> f = {
      {"latent_dim", &LmConfig::latent_dim},
      {"d_model", &LmConfig::d_model},
      {"n_layers", &LmConfig::n_layers},
      {"n_heads", &LmConfig::n_heads},
      {"ff_mult", &LmConfig::ff_mult},
      {"rope_max_period", &LmConfig::rope_max_period},
      {"vocab_size", &LmConfig::vocab_size},
      {"head_dim", &LmConfig::head_dim},
      {"head_depth", &LmConfig::head_depth},
      {"head_time_dim", &LmConfig::head_time_dim},
      {"head_time_max_period", &LmConfig::head_time_max_period},
  };
  return f;
}

const std::vector<Field<DecoderConfig>>& decoder_fields() {
  static const std::vector<Field<DecoderConfig>> f = {
      {"latent_dim", &DecoderConfig::latent_dim},
      {"fps_x2", &DecoderConfig::fps_x2},
      {"d_low", &DecoderConfig::d_low},
      {"n_low", &DecoderConfig::n_low},
      {"d_high", &DecoderConfig::d_high},
      {"n_high", &DecoderConfig::n_high},
      {"expand", &DecoderConfig::expand},
      {"kernel", &DecoderConfig::kernel},
      {"hop", &DecoderConfig::hop},
      {"win", &DecoderConfig::win},
      {"n_fft", &DecoderConfig::n_fft},
      {"layer_scale_init", &DecoderConfig::layer_scale_init},
      {"mag_bias_init", &DecoderConfig::mag_bias_init},
      {"logmag_min", &DecoderConfig::logmag_min},
      {"logmag_max", &DecoderConfig::logmag_max},
  };
  return f;
}

// Writes the member only after the conversion succeeds; on failure `out` is untouched and `why`
// holds the message.
template <class C>
bool set_field(C& out, const Field<C>& field, const json::Value& v, std::string& why) {
  if (auto* u = std::get_if<uint64_t C::*>(&field.member)) {
    auto n = json::as_u64(v);
    if (!n) {
      why = "invalid value: " + json::describe(v) + ", expected a non-negative integer for field `" +
            field.name + "`";
      return false;
    }
    out.**u = *n;
  } else {
    auto d = json::as_f64(v);
    if (!d) {
      why = "invalid type: " + json::describe(v) + ", expected a number for field `" + field.name + "`";
      return false;
    }
    out.*std::get<double C::*>(field.member) = *d;
  }
  return true;
}

// Whatever the text does not mention keeps its default. The array [64, 256] read as an LmConfig
// sets latent_dim to 64 and d_model to 256 and leaves n_layers at 6.
template <class C>
Result<C> parse_config(std::string_view text, const std::vector<Field<C>>& fields) {
  json::Value root;
  std::string why;
  if (!json::parse(text, root, why)) return Error::Format(why);
  C out;
  if (root.type == json::Value::Type::Array) {
    // Also keeps fields[i] below in range; shorter arrays are accepted.
    if (root.items.size() > fields.size()) {
      return Error::Format("invalid length " + std::to_string(root.items.size()) + ", expected at most " +
                           std::to_string(fields.size()) + " values");
    }
    for (size_t i = 0; i < root.items.size(); ++i) {
      if (!set_field(out, fields[i], root.items[i], why)) return Error::Format(why);
    }
    return out;
  }
  if (root.type != json::Value::Type::Object) {
    return Error::Format("invalid type: " + json::describe(root) + ", expected an object or an array");
  }
  std::vector<bool> seen(fields.size(), false);
  // A key that matches no row is skipped without an error, while a known key given twice is
  // refused.
  for (const json::Member& m : root.members) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (m.key != fields[i].name) continue;
      if (seen[i]) return Error::Format("duplicate field `" + m.key + "`");
      seen[i] = true;
      if (!set_field(out, fields[i], m.value, why)) return Error::Format(why);
    }
  }
  return out;
}

// Unsigned decimal text: an optional "+", then digits only.
template <class T>
bool parse_unsigned(std::string_view s, T& out, std::string& why) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) {
    why = "cannot parse integer from empty string";
    return false;
  }
  T v = 0;
  // All characters are checked before any arithmetic, so a long text with a stray letter reports
  // the bad digit and not an overflow.
  for (char c : s) {
    if (c < '0' || c > '9') {
      why = "invalid digit found in string";
      return false;
    }
  }
  for (char c : s) {
    // For a 32-bit T, "4294967296" reaches 429496729, then 4294967290 after the multiplication,
    // and adding 6 overflows. `out` is assigned only after the last digit.
    if (__builtin_mul_overflow(v, T{10}, &v) || __builtin_add_overflow(v, static_cast<T>(c - '0'), &v)) {
      why = "number too large to fit in target type";
      return false;
    }
  }
  out = v;
  return true;
}

// The product of the factors times 4 bytes fits in 64 bits.
bool fits(std::initializer_list<uint64_t> factors) {
  // Starts at the 4 bytes of one element, so the product is a byte count. A leading zero factor,
  // such as n_low == 0, keeps it at zero and fits.
  uint64_t p = 4;
  for (uint64_t f : factors) {
    if (__builtin_mul_overflow(p, f, &p)) return false;
  }
  return true;
}

}  // namespace

// Checks types only; a zero or inconsistent size passes here and is caught by
// ModelConfig::validate().
Result<LmConfig> LmConfig::from_json(std::string_view text) { return parse_config(text, lm_fields()); }

Result<DecoderConfig> DecoderConfig::from_json(std::string_view text) {
  return parse_config(text, decoder_fields());
}

Result<std::string> meta_str(const SafeTensors& st, std::string_view key) {
  auto it = st.metadata().find(key);
  if (it == st.metadata().end()) return Error::Format("metadata key " + std::string(key) + " missing");
  return it->second;
}

// The tag is compared before anything else is read, so a file of another format is reported as
// such and not as a broken configuration.
Result<ModelConfig> ModelConfig::from_safetensors(const SafeTensors& st) {
  auto tag = meta_str(st, "format");
  if (!tag) return tag.error();
  if (*tag != kFormatTag) {
    return Error::Format("weights format " + text::quoted(*tag) + ", this runtime reads " +
                         text::quoted(kFormatTag));
  }
  ModelConfig cfg;
  auto lm_text = meta_str(st, "lm_config");
  if (!lm_text) return lm_text.error();
  auto lm = LmConfig::from_json(*lm_text);
  // Uses text() instead of display(), since the new Error adds its own kind prefix.
  if (!lm) return Error::Format("lm_config: " + lm.error().text());
  cfg.lm = *lm;

  auto dec_text = meta_str(st, "decoder_config");
  if (!dec_text) return dec_text.error();
  auto dec = DecoderConfig::from_json(*dec_text);
  if (!dec) return Error::Format("decoder_config: " + dec.error().text());
  cfg.decoder = *dec;

  std::string why;
  // Unlike the two JSON keys, this one and output_delay may be absent and then keep their
  // defaults; a present but malformed value is an error.
  if (auto it = st.metadata().find("sample_rate"); it != st.metadata().end()) {
    if (!parse_unsigned(it->second, cfg.sample_rate, why)) {
      return Error::Format("sample_rate " + text::quoted(it->second) + ": " + why);
    }
  }
  if (auto it = st.metadata().find("output_delay"); it != st.metadata().end()) {
    if (!parse_unsigned(it->second, cfg.output_delay, why)) {
      return Error::Format("output_delay " + text::quoted(it->second) + ": " + why);
    }
  }
  Status valid = cfg.validate();
  if (!valid) return valid.error();
  return cfg;
}

// The order of the checks matters: the zero test comes first because the values it covers serve as
// divisors below. n_low, n_high and output_delay are not in that list and may be zero.
Status ModelConfig::validate() const {
  const LmConfig& l = lm;
  const DecoderConfig& d = decoder;
  const std::pair<const char*, uint64_t> non_zero[] = {
      {"lm.latent_dim", l.latent_dim}, {"lm.d_model", l.d_model},
      {"lm.n_layers", l.n_layers},     {"lm.n_heads", l.n_heads},
      {"lm.ff_mult", l.ff_mult},       {"lm.vocab_size", l.vocab_size},
      {"lm.head_dim", l.head_dim},     {"lm.head_depth", l.head_depth},
      {"lm.head_time_dim", l.head_time_dim}, {"decoder.latent_dim", d.latent_dim},
      {"decoder.fps_x2", d.fps_x2},    {"decoder.d_low", d.d_low},
      {"decoder.d_high", d.d_high},    {"decoder.expand", d.expand},
      {"decoder.kernel", d.kernel},    {"decoder.hop", d.hop},
      {"decoder.win", d.win},          {"decoder.n_fft", d.n_fft},
      {"sample_rate", sample_rate},
  };
  for (const auto& [name, value] : non_zero) {
    if (value == 0) return Error::Shape(std::string(name) + " == 0");
  }
  if (l.d_model % l.n_heads != 0) return Error::Shape("lm.d_model not divisible by lm.n_heads");
  if ((l.d_model / l.n_heads) % 2 != 0) return Error::Shape("attention head width must be even (RoPE pairs)");
  if (l.head_time_dim % 2 != 0) return Error::Shape("lm.head_time_dim must be even");
  // Written as a negated comparison so that NaN is refused too.
  if (!(l.rope_max_period > 0) || !(l.head_time_max_period > 0)) {
    return Error::Shape("RoPE / time-embedding periods must be positive");
  }
  uint64_t twice_latent;
  // Without the overflow test, a latent_dim of 2^63 would double to 0.
  if (__builtin_mul_overflow(d.latent_dim, uint64_t{2}, &twice_latent) || l.latent_dim != twice_latent) {
    return Error::Shape("lm.latent_dim " + std::to_string(l.latent_dim) + " must be twice decoder.latent_dim " +
                        std::to_string(d.latent_dim));
  }
  // A power of two has a single set bit: 1024 & 1023 is 0, while 1000 & 999 is not. Zero would
  // pass, but was refused above.
  if ((d.n_fft & (d.n_fft - 1)) != 0) {
    return Error::Shape("decoder.n_fft " + std::to_string(d.n_fft) + " is not a power of two");
  }
  const uint64_t twice_rate = 2 * uint64_t{sample_rate};
  if (twice_rate % d.fps_x2 != 0) return Error::Shape("sample_rate * 2 not divisible by fps_x2");
  // Samples per decoder frame, exact after the check above. The defaults give 48000 / 50 = 960,
  // which is 4 hops of 240.
  const uint64_t spf = twice_rate / d.fps_x2;
  if (spf % d.hop != 0 || d.win % d.hop != 0 || !(d.hop < d.win) || !(d.win <= d.n_fft)) {
    return Error::Shape("decoder geometry: samples/frame " + std::to_string(spf) + ", hop " +
                        std::to_string(d.hop) + ", win " + std::to_string(d.win) + ", n_fft " +
                        std::to_string(d.n_fft));
  }
  // The subtraction cannot wrap because hop < win holds by now. By default the tail is 960 - 240 =
  // 720 samples against a frame of 960.
  if (spf < d.win - d.hop) return Error::Shape("overlap-add tail longer than one frame");
  if (!std::isfinite(d.logmag_min) || !std::isfinite(d.logmag_max) || !(d.logmag_min <= d.logmag_max)) {
    return Error::Shape("decoder log-magnitude clamp is not ordered");
  }
  // One step is two decoder frames, so 1920 samples by default. spf stays below 2^33, so doubling
  // it cannot overflow.
  if (output_delay > 2 * spf) return Error::Shape("output_delay longer than one LM step");

  // Every weight matrix and per-position buffer the model will size from
  // these numbers must have a byte count that fits in 64 bits, so that no
  // later size computation can wrap. The field named is the one that grows it.
  const std::pair<const char*, bool> sizes[] = {
      {"lm.d_model", fits({3, l.d_model, l.d_model})},
      {"lm.latent_dim", fits({l.latent_dim, l.d_model})},
      {"lm.n_layers", fits({l.n_layers, 2, l.d_model})},
      {"lm.ff_mult", fits({l.ff_mult, l.d_model, l.d_model})},
      {"lm.vocab_size", l.vocab_size < UINT64_MAX && fits({l.vocab_size + 1, l.d_model})},
      {"lm.head_dim", fits({l.head_dim, l.head_dim}) && fits({l.head_dim, l.d_model}) &&
                          fits({l.head_dim, l.latent_dim}) && fits({l.head_dim, 3, l.head_dim})},
      {"lm.head_depth", fits({l.head_depth, 3, l.head_dim})},
      {"lm.head_time_dim", fits({l.head_time_dim, l.head_dim})},
      {"decoder.latent_dim", fits({d.latent_dim, d.d_low})},
      {"decoder.d_low", fits({d.d_low, d.d_high})},
      {"decoder.n_fft", fits({d.n_fft + 2})},
      {"decoder.d_high", fits({d.d_high, d.n_fft + 2}) && fits({spf / d.hop, d.d_high, d.d_low})},
      {"decoder.expand", fits({d.expand, d.d_low, d.d_low}) && fits({d.expand, d.d_high, d.d_high})},
      {"decoder.kernel", fits({d.kernel, d.d_low}) && fits({d.kernel, d.d_high})},
      {"decoder.n_low", fits({d.n_low, d.expand, d.d_low, d.d_low})},
      {"decoder.n_high", fits({d.n_high, d.expand, d.d_high, d.d_high})},
  };
  // The first failing entry in table order names the error. The vocab_size entry tests against
  // UINT64_MAX before adding 1, and n_fft + 2 cannot wrap because a 64-bit power of two is at most
  // 2^63.
  for (const auto& [name, ok] : sizes) {
    if (!ok) return Error::Shape(std::string(name) + " too large");
  }
  return {};
}

}  // namespace tavlin_tts
