/*
 * Builds small weight files in memory, hands them to SafeTensors::from_bytes and checks either
 * that they load or that the error text matches word for word. Damaged inputs come from raw length
 * fields and literal header texts. Well-formed ones come from the test_files writers, and the
 * lookup tests then read names, shapes, raw bytes and widened floats back from them. The last
 * tests leave files aside and check the half-precision conversion over its whole input range, then
 * the dtype names.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "tavlin_tts/safetensors.h"
#include "test_files.h"

namespace tavlin_tts {
namespace {

using test_files::Bytes;

// Writes n little-endian into the first eight bytes and fills the rest with blanks. The declared
// length is independent of the real one, which is what lets callers lie about it. file_len must be
// at least 8, because the loop writes b[0] to b[7] unconditionally.
Bytes with_length(uint64_t n, size_t file_len) {
  Bytes b(file_len, ' ');
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
  return b;
}

// Returns a marker string when the bytes load, so a wrongly accepted input shows up as a text
// mismatch in the caller. The kind is checked with EXPECT, so the message is still returned and
// compared when the kind is wrong.
std::string parse_error(Bytes bytes) {
  auto st = SafeTensors::from_bytes(std::move(bytes));
  if (st) return "(accepted)";
  EXPECT_EQ(st.error().kind(), Error::Kind::Format);
  return st.error().display();
}

TEST(SafeTensors, HeaderLengthChecks) {
  EXPECT_EQ(parse_error(Bytes(7, 0)), "format: safetensors: file shorter than 8 bytes");
  // Adding the 8 bytes of the length field to this value gives exactly 2^64, which wraps to 0, so
  // a plain sum would look small enough to fit.
  EXPECT_EQ(parse_error(with_length(0xFFFFFFFFFFFFFFF8ull, 16)), "format: safetensors: header length overflow");
  // One less: the sum is 2^64 - 1, which still fits in 64 bits, so the comparison with the file
  // size has to reject it.
  EXPECT_EQ(parse_error(with_length(0xFFFFFFFFFFFFFFF7ull, 16)),
            "format: safetensors: header length 18446744073709551607 exceeds file size 16");
  // 8 + 13 = 21, one byte more than the file holds.
  EXPECT_EQ(parse_error(with_length(13, 20)), "format: safetensors: header length 13 exceeds file size 20");
  // 8 + 0 equals the file size, so the length check passes and the empty header text fails in the
  // JSON parser instead.
  EXPECT_EQ(parse_error(with_length(0, 8)),
            "format: safetensors: header is not JSON: EOF while parsing a value at line 1 column 0");
}

struct HeaderCase {
  const char* header;
  // Number of zero bytes placed after the header as the data section.
  size_t data_len;
  // Written without the "format: safetensors: " prefix, which the loop below adds.
  const char* error;  // nullptr: accepted
};

TEST(SafeTensors, HeaderCases) {
  // A tensor passes when end - begin equals element count times element size and end lies within
  // the data section; unused bytes are fine, as with an F16 scalar at [0, 2) of 4. An empty shape
  // counts as one element, and a zero dimension gives none. The huge shapes are picked to fool
  // wrapping arithmetic: (2^62 + 1) x 4 wraps to 4, matching [0, 4), and 2^32 x 2^32 wraps to 0,
  // matching [0, 0). A further zero dimension makes the true count 0, so that case is accepted.
  const HeaderCase cases[] = {
      {"{}", 0, nullptr},
      {"  \n{} \t", 0, nullptr},
      {"{}x", 0, "header is not JSON: trailing characters at line 1 column 3"},
      {"[]", 0, "header is not JSON: invalid type: an array, expected a map"},
      {"{\"a\":", 0, "header is not JSON: EOF while parsing a value at line 1 column 5"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,4]}}", 4, nullptr},
      {"{\"a\":{\"dtype\":\"F16\",\"shape\":[],\"data_offsets\":[0,2]}}", 4, nullptr},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[],\"data_offsets\":[0,2]}}", 4,
       "tensor a: offsets [0, 2) inconsistent with shape [] (1 x 4 bytes, data section 4 bytes)"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[3,0],\"data_offsets\":[4,4]}}", 4, nullptr},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[0],\"data_offsets\":[0,4]}}", 4,
       "tensor a: offsets [0, 4) inconsistent with shape [0] (0 x 4 bytes, data section 4 bytes)"},
      {"{\"w\":{\"dtype\":\"F16\",\"shape\":[512],\"data_offsets\":[0,100]}}", 100,
       "tensor w: offsets [0, 100) inconsistent with shape [512] (512 x 2 bytes, data section 100 bytes)"},
      // Offset past the end of the data section.
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[4,12]}}", 8,
       "tensor a: offsets [4, 12) inconsistent with shape [2] (2 x 4 bytes, data section 8 bytes)"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[8,4]}}", 8,
       "tensor a: offsets [8, 4) inconsistent with shape [1] (1 x 4 bytes, data section 8 bytes)"},
      // Huge declared sizes: the products wrap in 64 bits and must not pass.
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[4611686018427387905],\"data_offsets\":[0,4]}}", 8,
       "tensor a: offsets [0, 4) inconsistent with shape [4611686018427387905] (4611686018427387905 x 4 bytes, "
       "data section 8 bytes)"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[4294967296,4294967296],\"data_offsets\":[0,0]}}", 8,
       "tensor a: offsets [0, 0) inconsistent with shape [4294967296, 4294967296] (more than "
       "18446744073709551615 x 4 bytes, data section 8 bytes)"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[4294967296,4294967296,0],\"data_offsets\":[0,0]}}", 8, nullptr},
      {"{\"a\":{\"dtype\":\"BF16\",\"shape\":[1],\"data_offsets\":[0,2]}}", 8, "tensor a has unsupported dtype BF16"},
      {"{\"a\":{\"dtype\":\"f16\",\"shape\":[1],\"data_offsets\":[0,2]}}", 8, "tensor a has unsupported dtype f16"},
      {"{\"a\":{\"dtype\":\"F64\",\"shape\":[1],\"data_offsets\":[0,8]}}", 8, "tensor a has unsupported dtype F64"},
      {"{\"a\":[\"F32\",[2],[0,8]]}", 8, nullptr},
      {"{\"a\":[\"F32\",[2]]}", 8,
       "entry a: invalid length 2, expected an array of dtype, shape and data_offsets"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[0,8],\"extra\":[1]}}", 8, nullptr},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[2]}}", 8, "entry a: missing field `data_offsets`"},
      {"{\"a\":{\"dtype\":\"F32\",\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[0,8]}}", 8,
       "entry a: duplicate field `dtype`"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[-2],\"data_offsets\":[0,8]}}", 8,
       "entry a: invalid value: the number -2, expected a non-negative 64-bit integer"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[2.0],\"data_offsets\":[0,8]}}", 8,
       "entry a: invalid value: the number 2.0, expected a non-negative 64-bit integer"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[18446744073709551616],\"data_offsets\":[0,8]}}", 8,
       "entry a: invalid value: the number 18446744073709551616, expected a non-negative 64-bit integer"},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[0,4,8]}}", 8,
       "entry a: invalid length 3, expected two data offsets"},
      {"{\"a\":{\"dtype\":7,\"shape\":[2],\"data_offsets\":[0,8]}}", 8,
       "entry a: invalid type: the number 7, expected a dtype string"},
      {"{\"a\":\"F32\"}", 8, "entry a: invalid type: the string \"F32\", expected a tensor entry"},
      {"{\"__metadata__\":{\"sample_rate\":24000}}", 0,
       "__metadata__ must map strings: invalid type: the number 24000, expected a string for key \"sample_rate\""},
      {"{\"__metadata__\":[]}", 0, "__metadata__ must map strings: invalid type: an array, expected a map of strings"},
      // A repeated top-level key counts once, with its last value.
      {"{\"a\":{\"dtype\":\"BF16\"},\"a\":{\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[0,8]}}", 8, nullptr},
      {"{\"a\":{\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[0,8]},\"a\":{\"dtype\":\"X\"}}", 8,
       "entry a: missing field `shape`"},
      // Overlapping tensors are allowed.
      {"{\"a\":[\"F32\",[2],[0,8]],\"b\":[\"F16\",[2],[4,8]]}", 8, nullptr},
      {"{\"a\":\"\\ud800\"}", 0, "header is not JSON: unpaired surrogate in \\u escape at line 1 column 13"},
      {"{\"a\xFF\":1}", 0, "header is not JSON: invalid UTF-8 in string at line 1 column 5"},
  };
  for (const HeaderCase& c : cases) {
    // The failing row is otherwise unknown, since each row reports from the same source lines.
    SCOPED_TRACE(c.header);
    // The contents do not matter here; acceptance depends on the section's length alone.
    Bytes data(c.data_len, 0);
    auto st = SafeTensors::from_bytes(test_files::safetensors_raw(c.header, data));
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << st.error().display();
    } else {
      // A fatal check: a wrongly accepted row ends the whole test, so the rows after it are not
      // tried.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().display(), std::string("format: safetensors: ") + c.error);
    }
  }
}

TEST(SafeTensors, DeepNestingIsAnErrorNotACrash) {
  // The brackets balance and the text is valid JSON, so depth is the only ground for rejecting it.
  // A parser that recursed once per bracket without a limit could exhaust the stack here.
  std::string header = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto st = SafeTensors::from_bytes(test_files::safetensors_raw(header));
  ASSERT_FALSE(st);
  // rfind with position 0 can match only at the start, so this is a prefix test and leaves the
  // position at the end of the message open.
  EXPECT_EQ(st.error().display().rfind("format: safetensors: header is not JSON: nesting too deep", 0), 0u);
}

TEST(SafeTensors, LookupsCheckNamesAndShapes) {
  const float a[] = {1.5f, -2.0f, 3.25f, 0.0f};
  // Half-precision bit patterns for 1, the smallest subnormal 2^-24, plus infinity and minus
  // infinity.
  const uint16_t h[] = {0x3C00, 0x0001, 0x7C00, 0xFC00};
  auto st = SafeTensors::from_bytes(test_files::safetensors(
      {test_files::f32_tensor("a", {2, 2}, a), test_files::f16_tensor("h", {4}, h)}, {{"k", "v"}}));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->metadata().at("k"), "v");
  EXPECT_EQ(st->tensors().size(), 2u);

  auto info = st->info("a");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dtype, DType::F32);
  // Four floats of 4 bytes each. Only the difference is checked, so the test does not depend on
  // where the tensor is placed.
  EXPECT_EQ(info->end - info->begin, 16u);
  EXPECT_EQ(st->info("zz").error().display(), "shape: missing tensor zz");
  // Both shapes hold four elements; the dimensions themselves must match, not just their product.
  EXPECT_EQ(st->expect_shape("a", {4}).error().display(), "shape: tensor a: shape [2, 2], expected [4]");
  EXPECT_EQ(st->expect_shape("h", {1}).error().display(), "shape: tensor h: shape [4], expected [1]");
  EXPECT_EQ(st->expect_shape("zz", {1}).error().display(), "shape: missing tensor zz");
  EXPECT_EQ(st->bytes("zz").error().kind(), Error::Kind::Shape);

  auto bytes = st->bytes("h");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 8u);
  // 0x3C00 is stored low byte first, and bytes() returns the stored form without widening it.
  EXPECT_EQ((*bytes)[0], 0x00);
  EXPECT_EQ((*bytes)[1], 0x3C);

  // f32_vec serves both dtypes: F32 values come back unchanged, while the F16 tensor below is
  // widened.
  auto av = st->f32_vec("a", {2, 2});
  ASSERT_TRUE(av);
  EXPECT_EQ(*av, std::vector<float>(std::begin(a), std::end(a)));
  auto hv = st->f32_vec("h", {4});
  ASSERT_TRUE(hv);
  EXPECT_EQ((*hv)[0], 1.0f);
  EXPECT_EQ((*hv)[1], std::ldexp(1.0f, -24));
  EXPECT_EQ((*hv)[2], INFINITY);
  EXPECT_EQ((*hv)[3], -INFINITY);
  EXPECT_EQ(st->f32_vec("h", {2, 2}).error().display(), "shape: tensor h: shape [4], expected [2, 2]");
}

TEST(SafeTensors, UnalignedTensorsReadCorrectly) {
  // One leading F16 shifts the F32 tensor to an odd-of-four offset.
  const uint16_t pad[] = {0x3C00};
  const float v[] = {0.1f, -7.5f, 1e30f};
  // The order of the list sets the offsets: p takes bytes [0, 2) and v takes [2, 14). The writer
  // pads the header so that the data section starts on a multiple of 8, which leaves v two bytes
  // off a 4-byte boundary.
  auto file = test_files::safetensors({test_files::f16_tensor("p", {1}, pad), test_files::f32_tensor("v", {3}, v)});
  auto st = SafeTensors::from_bytes(std::move(file));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->info("v")->begin, 2u);
  auto got = st->f32_vec("v", {3});
  ASSERT_TRUE(got);
  // Exact comparison is right here, because the floats are copied and not converted.
  EXPECT_EQ(*got, std::vector<float>(std::begin(v), std::end(v)));
}

// Independent widening: value = (-1)^s * 2^(e-15) * (1 + m/1024), subnormals
// m * 2^-24, computed in double; NaN checked by bits.
TEST(SafeTensors, AllHalfPrecisionPatternsWidenExactly) {
  // The counter is wider than 16 bits because a uint16_t could not reach 65536 and the loop would
  // not end.
  for (uint32_t h = 0; h < 65536; ++h) {
    // One sign bit, five exponent bits and ten fraction bits. For 0x3C00 this gives s = 0, e = 15,
    // m = 0, and so 2^0 * 1 = 1.
    const uint32_t s = h >> 15, e = (h >> 10) & 31, m = h & 1023;
    const float got = f16_to_f32(static_cast<uint16_t>(h));
    const uint32_t got_bits = std::bit_cast<uint32_t>(got);
    // Infinities and NaNs. A NaN compares unequal even to itself, so the bits are compared: the
    // 10-bit fraction must sit at the top of the 23-bit one, hence the shift by 13, with its
    // payload kept.
    if (e == 31) {
      const uint32_t want = (s << 31) | 0x7F800000u | (m << 13);
      ASSERT_EQ(got_bits, want) << "pattern " << h;
      continue;
    }
    // Exponent 0 has no implied leading 1, so pattern 0x0001 is 2^-24 and pattern 0 is zero. A
    // double holds every half-precision value exactly, which is why the checks below need no
    // tolerance.
    double mag = e == 0 ? std::ldexp(static_cast<double>(m), -24)
                        : std::ldexp(1.0 + m / 1024.0, static_cast<int>(e) - 15);
    const double want = s ? -mag : mag;
    ASSERT_EQ(static_cast<double>(got), want) << "pattern " << h;
    // 0.0 == -0.0 holds, so the comparison above cannot see a lost sign on pattern 0x8000.
    ASSERT_EQ(std::signbit(got), s == 1) << "pattern " << h;
  }
}

TEST(SafeTensors, DtypeNames) {
  EXPECT_EQ(dtype_name(DType::F32), "F32");
  EXPECT_EQ(dtype_name(DType::F16), "F16");
  // Pins the enumerator's number too, so moving F16 within the enum fails here.
  EXPECT_EQ(static_cast<int>(DType::F16), 1);
}

}  // namespace
}  // namespace tavlin_tts
