/*
 * Assembles binary input files for the tests by appending to byte vectors. The safetensors path
 * renders tensors and metadata into a JSON header while packing their data, then joins the two.
 * The .npy path pads a dictionary text and puts the magic and length in front. The SentencePiece
 * path builds nested protocol-buffer messages, each in its own buffer first because its length
 * must come before its contents. Arguments are not checked against each other, so inconsistent
 * files can be made on purpose.
 */
#include "test_files.h"

#include <cstdio>
#include <cstring>

namespace tavlin_tts::test_files {
namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes the low n bytes and drops the rest: 0x3C00 with n = 2 gives 00 3C. n must not exceed 8,
// as a shift by 64 or more is undefined.
void put_u64_le(Bytes& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The shape is stored without a check against the number of values. The copy keeps the host's byte
// order, so the little-endian layout relies on a little-endian host.
Tensor f32_tensor(std::string name, std::vector<uint64_t> shape, std::span<const float> values) {
  Tensor t{std::move(name), DType::F32, std::move(shape), Bytes(values.size() * 4)};
  std::memcpy(t.bytes.data(), values.data(), t.bytes.size());
  return t;
}

Tensor f16_tensor(std::string name, std::vector<uint64_t> shape, std::span<const uint16_t> bits) {
  Tensor t{std::move(name), DType::F16, std::move(shape), {}};
  for (uint16_t b : bits) put_u64_le(t.bytes, b, 2);
  return t;
}

Bytes safetensors(const std::vector<Tensor>& tensors,
                  const std::vector<std::pair<std::string, std::string>>& metadata) {
  std::string header = "{";
  bool first = true;
  if (!metadata.empty()) {
    header += "\"__metadata__\":{";
    for (size_t i = 0; i < metadata.size(); ++i) {
      if (i) header += ",";
      header += json_string(metadata[i].first) + ":" + json_string(metadata[i].second);
    }
    header += "}";
    first = false;
  }
  Bytes data;
  for (const Tensor& t : tensors) {
    if (!first) header += ",";
    first = false;
    header += json_string(t.name) + ":{\"dtype\":\"" + std::string(dtype_name(t.dtype)) + "\",\"shape\":[";
    for (size_t i = 0; i < t.shape.size(); ++i) header += (i ? "," : "") + std::to_string(t.shape[i]);
    // data.size() is the start offset only while this tensor's bytes are not yet appended, so the
    // insert has to come after. Tensors of 2 and 12 bytes get [0,2] and [2,14].
    header += "],\"data_offsets\":[" + std::to_string(data.size()) + "," +
              std::to_string(data.size() + t.bytes.size()) + "]}";
    data.insert(data.end(), t.bytes.begin(), t.bytes.end());
  }
  header += "}";
  // Writers pad the header to 8 bytes so that data starts aligned.
  while ((8 + header.size()) % 8 != 0) header += ' ';
  // The padding blanks count towards the length field, and JSON allows them after the closing
  // brace.
  return safetensors_raw(header, data);
}

Bytes safetensors_raw(std::string_view header, std::span<const uint8_t> data) {
  Bytes out;
  put_u64_le(out, header.size(), 8);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::pair<std::string, std::string>> config_metadata(std::string lm_json, std::string decoder_json) {
  return {{"format", "tavlin-tts/1"}, {"lm_config", std::move(lm_json)}, {"decoder_config", std::move(decoder_json)}};
}

Bytes npy(uint8_t major, std::string_view dict, std::span<const uint8_t> payload) {
  // Six magic bytes, two version bytes, and a length field of 2 bytes in version 1 or 4 otherwise.
  const size_t prefix = major == 1 ? 10 : 12;
  std::string header(dict);
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  // Counted by the + 1 above. With version 1 and a 60-byte dictionary, 10 + 60 + 1 = 71 is padded
  // up to 128, giving a header length of 118.
  header += '\n';
  Bytes out = {0x93, 'N', 'U', 'M', 'P', 'Y', major, 0};
  put_u64_le(out, header.size(), major == 1 ? 2 : 4);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// frames and width go only into the dictionary text; the payload is whatever values holds.
Bytes npy_f32(uint64_t frames, uint64_t width, std::span<const float> values) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(frames) + ", " +
                     std::to_string(width) + "), }";
  Bytes payload(values.size() * 4);
  std::memcpy(payload.data(), values.data(), payload.size());
  return npy(1, dict, payload);
}

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes AC 02.
// Zero still writes one byte.
void put_varint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// The wire type fills the low three bits, so field 2 with type 5 gives 0x15.
void put_key(Bytes& out, uint64_t field, uint32_t wire) { put_varint(out, (field << 3) | wire); }

void put_bytes_field(Bytes& out, uint64_t field, std::string_view bytes) {
  put_key(out, field, 2);
  put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void add_byte_pieces(SpmModel& model) {
  // Pieces are appended in byte order, so byte b lands at the old piece count plus b.
  for (int b = 0; b < 256; ++b) {
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02X>", b);
    model.pieces.push_back({text, 0.0f, kByte});
  }
}

Bytes spm_model(const SpmModel& model) {
  Bytes out;
  auto as_view = [](const Bytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
  for (const SpmPiece& p : model.pieces) {
    Bytes msg;
    put_bytes_field(msg, 1, p.text);
    // Wire type 5 is a fixed 32-bit value, so the score's bits follow directly and not as a
    // varint.
    put_key(msg, 2, 5);
    uint32_t bits;
    std::memcpy(&bits, &p.score, 4);
    put_u64_le(msg, bits, 4);
    put_key(msg, 3, 0);
    put_varint(msg, static_cast<uint64_t>(p.type));
    put_bytes_field(out, 1, as_view(msg));
  }
  Bytes trainer;
  // Unset options are left out entirely, which leaves the reader to apply its own defaults. The
  // enclosing message is written even when it is empty.
  if (model.model_type) {
    put_key(trainer, 3, 0);
    put_varint(trainer, *model.model_type);
  }
  if (model.treat_whitespace_as_suffix) {
    put_key(trainer, 24, 0);
    put_varint(trainer, 1);
  }
  if (model.byte_fallback) {
    put_key(trainer, 35, 0);
    put_varint(trainer, 1);
  }
  if (model.unk_id) {
    put_key(trainer, 40, 0);
    put_varint(trainer, *model.unk_id);
  }
  put_bytes_field(out, 2, as_view(trainer));
  Bytes norm;
  put_bytes_field(norm, 1, model.normalizer_name);
  if (!model.charsmap.empty()) put_bytes_field(norm, 2, model.charsmap);
  // Three states: unset writes nothing, while false is written as an explicit 0, so a test can
  // tell a default from a chosen value.
  const std::pair<int, std::optional<bool>> flags[] = {
      {3, model.add_dummy_prefix}, {4, model.remove_extra_whitespaces}, {5, model.escape_whitespaces}};
  for (const auto& [field, value] : flags) {
    if (!value) continue;
    put_key(norm, field, 0);
    put_varint(norm, *value ? 1 : 0);
  }
  put_bytes_field(out, 3, as_view(norm));
  return out;
}

}  // namespace tavlin_tts::test_files
