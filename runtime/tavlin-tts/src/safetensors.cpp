/*
 * Parses a safetensors image held in memory and hands out its tensors as raw bytes or floats.
 * from_bytes() reads an 8-byte header length and the JSON header, and takes the rest as the data
 * section. The read_ helpers turn JSON into an Entry, whose offsets must agree with its shape
 * before the tensor enters tensors_. The accessors rely on that check and slice data_ without
 * testing bounds again. Bad input gives format errors; failed lookups and shape mismatches give
 * shape errors.
 */
#include "tavlin_tts/safetensors.h"

#include <bit>
#include <cstring>
#include <limits>

#include "json_reader.h"

namespace tavlin_tts {

static_assert(std::endian::native == std::endian::little, "byte readers assume a little-endian host");
namespace {

constexpr std::string_view kPrefix = "safetensors: ";

Error format(std::string text) { return Error::Format(std::string(kPrefix) + text); }

uint64_t load_u64_le(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the top byte, so the first byte ends up lowest: 10 01 followed by six zero bytes
  // gives 0x0110 = 272.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads one tensor entry (object or array form); false with a description.
struct Entry {
  std::string dtype;
  std::vector<uint64_t> shape;
  // Offsets count from the start of the data section, not of the file; end is exclusive.
  uint64_t begin = 0, end = 0;
};

bool read_dtype(const json::Value& v, Entry& e, std::string& why) {
  if (v.type != json::Value::Type::String) {
    why = "invalid type: " + json::describe(v) + ", expected a dtype string";
    return false;
  }
  e.dtype = v.text;
  return true;
}

// Also reads the offset pair, so sizes and offsets share one integer rule. An empty array is
// accepted and, as a shape, means a scalar.
bool read_dims(const json::Value& v, std::vector<uint64_t>& out, std::string& why) {
  if (v.type != json::Value::Type::Array) {
    why = "invalid type: " + json::describe(v) + ", expected an array of non-negative integers";
    return false;
  }
  out.clear();
  out.reserve(v.items.size());
  for (const json::Value& item : v.items) {
    auto n = json::as_u64(item);
    if (!n) {
      why = "invalid value: " + json::describe(item) + ", expected a non-negative 64-bit integer";
      return false;
    }
    out.push_back(*n);
  }
  return true;
}

bool read_offsets(const json::Value& v, Entry& e, std::string& why) {
  std::vector<uint64_t> pair;
  if (!read_dims(v, pair, why)) return false;
  if (pair.size() != 2) {
    why = "invalid length " + std::to_string(pair.size()) + ", expected two data offsets";
    return false;
  }
  e.begin = pair[0];
  e.end = pair[1];
  return true;
}

// On false, why describes the first problem found and e may be partly filled, so the caller must
// drop it.
bool read_entry(const json::Value& v, Entry& e, std::string& why) {
  if (v.type == json::Value::Type::Array) {
    if (v.items.size() != 3) {
      why = "invalid length " + std::to_string(v.items.size()) +
            ", expected an array of dtype, shape and data_offsets";
      return false;
    }
    return read_dtype(v.items[0], e, why) && read_dims(v.items[1], e.shape, why) &&
           read_offsets(v.items[2], e, why);
  }
  if (v.type != json::Value::Type::Object) {
    why = "invalid type: " + json::describe(v) + ", expected a tensor entry";
    return false;
  }
  bool seen_dtype = false, seen_shape = false, seen_offsets = false;
  for (const json::Member& m : v.members) {
    // Points at the flag of the recognised key, so one test catches a repeat of any of the three.
    // Inside an entry a repeat is an error, unlike a repeated tensor name.
    bool* seen = nullptr;
    if (m.key == "dtype") seen = &seen_dtype;
    else if (m.key == "shape") seen = &seen_shape;
    else if (m.key == "data_offsets") seen = &seen_offsets;
    else continue;  // other keys are ignored
    if (*seen) {
      why = "duplicate field `" + m.key + "`";
      return false;
    }
    *seen = true;
    bool ok = m.key == "dtype"   ? read_dtype(m.value, e, why)
              : m.key == "shape" ? read_dims(m.value, e.shape, why)
                                 : read_offsets(m.value, e, why);
    if (!ok) return false;
  }
  const char* missing = !seen_dtype ? "dtype" : !seen_shape ? "shape" : !seen_offsets ? "data_offsets" : nullptr;
  if (missing) {
    why = std::string("missing field `") + missing + "`";
    return false;
  }
  return true;
}

bool read_metadata(const json::Value& v, std::map<std::string, std::string, std::less<>>& out,
                   std::string& why) {
  if (v.type != json::Value::Type::Object) {
    why = "invalid type: " + json::describe(v) + ", expected a map of strings";
    return false;
  }
  for (const json::Member& m : v.members) {
    if (m.value.type != json::Value::Type::String) {
      why = "invalid type: " + json::describe(m.value) + ", expected a string for key " +
            text::quoted(m.key);
      return false;
    }
    out[m.key] = m.value.text;  // a repeated key keeps its last value
  }
  return true;
}

// x * y, false when it does not fit in 64 bits.
bool mul_u64(uint64_t x, uint64_t y, uint64_t& out) { return !__builtin_mul_overflow(x, y, &out); }

}  // namespace

std::string_view dtype_name(DType dtype) { return dtype == DType::F16 ? "F16" : "F32"; }
uint64_t dtype_size(DType dtype) { return dtype == DType::F16 ? 2 : 4; }

// A half converts to float exactly, so only the fields move: the exponent bias goes from 15 to 127
// (add 112) and the mantissa gains 13 low zero bits. 0x3C00 has exponent 15, which becomes 127 and
// gives 1.0.
float f16_to_f32(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
  uint32_t exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  uint32_t bits;
  // Exponent 31 marks infinity or NaN; a non-zero mantissa stays non-zero after the shift, so a
  // NaN remains one.
  if (exponent == 31) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: shift the leading one into the implicit bit.
    int shift = 0;
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      shift++;
    }
    mantissa &= 0x3FF;
    // For 0x0001 the loop shifts 10 times, so the exponent field is 103 and the value 2^-24.
    bits = sign | (static_cast<uint32_t>(113 - shift) << 23) | (mantissa << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

Result<SafeTensors> SafeTensors::from_bytes(std::vector<uint8_t> data) {
  const uint64_t file_len = data.size();
  if (file_len < 8) return format("file shorter than 8 bytes");
  const uint64_t header_len = load_u64_le(data.data());
  // Tested before the addition below, which would wrap for a length near 2^64 and then pass the
  // size test.
  if (header_len > std::numeric_limits<uint64_t>::max() - 8) return format("header length overflow");
  if (8 + header_len > file_len) {
    return format("header length " + std::to_string(header_len) + " exceeds file size " +
                  std::to_string(file_len));
  }
  std::string_view header(reinterpret_cast<const char*>(data.data()) + 8, header_len);
  json::Value root;
  std::string why;
  if (!json::parse(header, root, why)) return format("header is not JSON: " + why);
  if (root.type != json::Value::Type::Object) {
    return format("header is not JSON: invalid type: " + json::describe(root) + ", expected a map");
  }

  SafeTensors out;
  out.data_start_ = 8 + header_len;
  const uint64_t data_len = file_len - out.data_start_;

  // A key given twice counts once, with its last value.
  std::unordered_map<std::string_view, size_t> last;
  // Later members overwrite the index, so each name ends with its last position. The map's keys
  // are views into root, which must stay unchanged during the loop below.
  for (size_t i = 0; i < root.members.size(); ++i) last[root.members[i].key] = i;

  for (size_t i = 0; i < root.members.size(); ++i) {
    const json::Member& m = root.members[i];
    // Earlier copies of a repeated key are skipped unread, so even a malformed one raises no
    // error.
    if (last[m.key] != i) continue;
    if (m.key == "__metadata__") {
      if (!read_metadata(m.value, out.metadata_, why)) return format("__metadata__ must map strings: " + why);
      continue;
    }
    const std::string& name = m.key;
    Entry e;
    if (!read_entry(m.value, e, why)) return format("entry " + name + ": " + why);
    DType dtype;
    if (e.dtype == "F32") dtype = DType::F32;
    else if (e.dtype == "F16") dtype = DType::F16;
    else return format("tensor " + name + " has unsupported dtype " + e.dtype);

    const uint64_t elem = dtype_size(dtype);
    uint64_t count = 1;
    bool exact = true;
    for (uint64_t d : e.shape) {
      // After an overflow count holds a wrapped value, and exact stops its further use.
      if (exact && !mul_u64(count, d, count)) exact = false;
    }
    // A zero dimension makes the count zero even after an overflowing prefix.
    for (uint64_t d : e.shape) {
      // Shape [2^40, 2^40, 0] overflows at the second factor yet has no elements, so it needs zero
      // bytes and begin equal to end.
      if (d == 0) {
        count = 0;
        exact = true;
      }
    }
    uint64_t n_bytes = 0;
    bool bytes_exact = exact && mul_u64(count, elem, n_bytes);
    // begin <= end comes before the subtraction, which would otherwise wrap. An F32 tensor of
    // shape [2, 3] has 6 elements and needs 24 bytes, so [0, 24) passes; an empty shape leaves
    // count at 1 and needs 4.
    if (!(bytes_exact && e.begin <= e.end && e.end <= data_len && e.end - e.begin == n_bytes)) {
      std::string count_text = exact ? std::to_string(count) : "more than 18446744073709551615";
      return format("tensor " + name + ": offsets [" + std::to_string(e.begin) + ", " +
                    std::to_string(e.end) + ") inconsistent with shape " + text::shape_list(e.shape) +
                    " (" + count_text + " x " + std::to_string(elem) + " bytes, data section " +
                    std::to_string(data_len) + " bytes)");
    }
    out.tensors_[name] = TensorInfo{dtype, std::move(e.shape), e.begin, e.end};
  }
  out.data_ = std::move(data);
  return out;
}

Result<TensorInfo> SafeTensors::info(std::string_view name) const {
  auto it = tensors_.find(name);
  if (it == tensors_.end()) return Error::Shape("missing tensor " + std::string(name));
  return it->second;
}

Result<TensorInfo> SafeTensors::expect_shape(std::string_view name,
                                             std::span<const uint64_t> expected) const {
  auto it = tensors_.find(name);
  if (it == tensors_.end()) return Error::Shape("missing tensor " + std::string(name));
  const TensorInfo& t = it->second;
  // The four-iterator std::equal also compares lengths, so [6] does not match [2, 3] although the
  // element counts agree.
  if (!std::equal(t.shape.begin(), t.shape.end(), expected.begin(), expected.end())) {
    return Error::Shape("tensor " + std::string(name) + ": shape " + text::shape_list(t.shape) +
                        ", expected " + text::shape_list(expected));
  }
  return t;
}

// The span borrows from data_, so it is valid only while this object keeps its buffer.
Result<std::span<const uint8_t>> SafeTensors::bytes(std::string_view name) const {
  auto it = tensors_.find(name);
  if (it == tensors_.end()) return Error::Shape("missing tensor " + std::string(name));
  const TensorInfo& t = it->second;
  return std::span<const uint8_t>(data_.data() + data_start_ + t.begin, t.end - t.begin);
}

Result<std::vector<float>> SafeTensors::f32_vec(std::string_view name,
                                               std::span<const uint64_t> expected) const {
  auto info = expect_shape(name, expected);
  if (!info) return info.error();
  const TensorInfo& t = *info;
  const uint8_t* p = data_.data() + data_start_ + t.begin;
  const uint64_t n_bytes = t.end - t.begin;
  std::vector<float> out;
  if (t.dtype == DType::F32) {
    // The division is exact, because from_bytes() accepts a tensor only when its byte count is
    // elements times element size.
    out.resize(n_bytes / 4);
    std::memcpy(out.data(), p, n_bytes);  // little-endian host; memcpy tolerates any alignment
  } else {
    out.resize(n_bytes / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      // Low byte first, as stored; joining single bytes means p needs no alignment.
      out[i] = f16_to_f32(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    }
  }
  return out;
}

}  // namespace tavlin_tts
