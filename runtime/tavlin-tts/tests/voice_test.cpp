/*
 * Checks how VoiceLatents reads two-dimensional .npy arrays into float frames and how it rejects
 * bad input. Tests join a header text, often from dict, to a payload through test_files::npy and
 * hand the bytes to from_npy_bytes. Faulty files give Format errors with exact messages, while
 * values that do not fill whole frames give Invalid errors. The last test calls dict_value
 * directly to show how the header text is cut up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tavlin_tts/voice.h"
#include "test_files.h"

namespace tavlin_tts {
namespace {

using test_files::Bytes;

Bytes payload_f32(std::initializer_list<float> v) {
  // Bytes are copied in the host's order, so the '<f4' label fits them on a little-endian machine.
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), std::data(v), b.size());
  return b;
}

std::string dict(const std::string& descr, const std::string& shape, const std::string& fortran = "False") {
  // descr goes in as given, so callers supply its quotes; that lets tests pass unquoted or doubly
  // quoted types.
  return "{'descr': " + descr + ", 'fortran_order': " + fortran + ", 'shape': " + shape + ", }";
}

TEST(VoiceLatents, ReadsFloat32AndFloat64) {
  auto v = VoiceLatents::from_npy_bytes(test_files::npy(1, dict("'<f4'", "(2, 3)"), payload_f32({1, 2, 3, 4, 5, 6})));
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->n_frames(), 2u);
  EXPECT_EQ(v->width(), 3u);
  EXPECT_EQ(v->values(), (std::vector<float>{1, 2, 3, 4, 5, 6}));

  const double d[] = {0.1, 1.0 / 3, -2.5, 1e300, 1e-50, 7};
  Bytes p(sizeof d);
  std::memcpy(p.data(), d, sizeof d);
  // Version 1 stores the header length in two bytes, versions 2 and 3 in four.
  for (uint8_t major : {1, 2, 3}) {
    v = VoiceLatents::from_npy_bytes(test_files::npy(major, dict("'<f8'", "(2, 3)"), p));
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->n_frames(), 2u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v->values()[i], static_cast<float>(d[i]));
  }
}

TEST(VoiceLatents, HeaderVariantsAccepted) {
  const Bytes p = payload_f32({1, 2, 3, 4, 5, 6});
  for (const char* descr : {"'f4'", "'=f4'", "\"<f4\"", "f4", "'\"<f4\"'"}) {
    SCOPED_TRACE(descr);
    EXPECT_TRUE(VoiceLatents::from_npy_bytes(test_files::npy(1, dict(descr, "(2, 3)"), p)));
  }
  EXPECT_TRUE(VoiceLatents::from_npy_bytes(test_files::npy(1, dict("'<f4'", "(2, 3,)"), p)));
  EXPECT_TRUE(VoiceLatents::from_npy_bytes(
      test_files::npy(1, "{'shape': (2, 3), 'fortran_order':   False  , 'descr': '<f4', 'x': [1, 2]}", p)));
}

TEST(VoiceLatents, FormatErrors) {
  struct Case {
    Bytes file;
    const char* error;
  };
  const Bytes p24 = payload_f32({1, 2, 3, 4, 5, 6});
  Bytes v4 = test_files::npy(1, dict("'<f4'", "(2, 3)"), p24);
  // The major version is the byte after the six magic bytes.
  v4[6] = 4;
  Bytes truncated = test_files::npy(1, dict("'<f4'", "(2, 3)"), {});
  // Forty bytes end inside the dictionary, whose declared length is longer.
  truncated.resize(40);
  Bytes bad_utf8 = test_files::npy(1, dict("'<f4'", "(2, 3)") + "\xFF", p24);
  Bytes longer = p24;
  longer.push_back(0);
  Bytes bad_magic = test_files::npy(1, dict("'<f4'", "(2, 3)"), p24);
  bad_magic[1] = 'n';
  // The two overflow rows fail at different products: 2^32 by 2^32 is already 2^64 elements, while
  // 2^61 by 1 fits and reaches 2^64 only when multiplied by the 8 bytes of '<f8'. The row of 10^12
  // by 48 stays in range, so it fails on the payload size instead.
  const Case cases[] = {
      {Bytes(9, 0x93), "npy: missing magic"},
      {bad_magic, "npy: missing magic"},
      {v4, "npy: unsupported version 4"},
      {Bytes{0x93, 'N', 'U', 'M', 'P', 'Y', 2, 0, 0, 0}, "npy: truncated header"},
      {truncated, "npy: truncated header"},
      {bad_utf8, "npy: header not UTF-8"},
      {test_files::npy(1, "{'fortran_order': False, 'shape': (2, 3), }", p24), "npy: no descr"},
      {test_files::npy(1, dict("'>f4'", "(2, 3)"), p24), "npy: dtype >f4 not supported (want <f4)"},
      {test_files::npy(1, dict("'|u1'", "(2, 3)"), p24), "npy: dtype |u1 not supported (want <f4)"},
      {test_files::npy(1, dict("'<f4'", "(2, 3)", "True"), p24), "npy: fortran_order must be False"},
      {test_files::npy(1, "{'descr': '<f4', 'shape': (2, 3), }", p24), "npy: fortran_order must be False"},
      {test_files::npy(1, "{'descr': '<f4', 'fortran_order': False}", p24), "npy: no shape"},
      {test_files::npy(1, dict("'<f4'", "(2, x)"), p24), "npy: shape not integers"},
      {test_files::npy(1, dict("'<f4'", "(2, -3)"), p24), "npy: shape not integers"},
      {test_files::npy(1, dict("'<f4'", "(6,)"), p24), "npy: expected a 2-D array, got shape [6]"},
      {test_files::npy(1, dict("'<f4'", "(1, 2, 3)"), p24), "npy: expected a 2-D array, got shape [1, 2, 3]"},
      {test_files::npy(1, dict("'<f4'", "()"), p24), "npy: expected a 2-D array, got shape []"},
      {test_files::npy(1, dict("'<f4'", "(2, 3)"), longer), "npy: payload 25 bytes, expected 24 for shape [2, 3]"},
      {test_files::npy(1, dict("'<f8'", "(2, 3)"), p24), "npy: payload 24 bytes, expected 48 for shape [2, 3]"},
      // Huge declared shapes fail before any allocation.
      {test_files::npy(1, dict("'<f4'", "(4294967296, 4294967296)"), p24), "npy: shape overflows"},
      {test_files::npy(1, dict("'<f8'", "(2305843009213693952, 1)"), p24), "npy: shape overflows"},
      {test_files::npy(1, dict("'<f4'", "(1000000000000, 48)"), p24),
       "npy: payload 24 bytes, expected 192000000000000 for shape [1000000000000, 48]"},
      // A blank between the quoted key and its colon hides the key.
      {test_files::npy(1, "{'descr' : '<f4', 'fortran_order': False, 'shape': (2, 3), }", p24), "npy: no descr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto v = VoiceLatents::from_npy_bytes(c.file);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), Error::Kind::Format);
    EXPECT_EQ(v.error().display(), std::string("format: ") + c.error);
  }
}

TEST(VoiceLatents, EmptyArraysAndFromVec) {
  // The file itself is consistent, zero bytes for zero values, so the refusal has the same form as
  // the one from from_vec: an invalid argument, not a format error.
  auto v = VoiceLatents::from_npy_bytes(test_files::npy(1, dict("'<f4'", "(0, 48)"), {}));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(), "invalid argument: voice latents: 0 values is not a non-empty multiple of 48");
  EXPECT_EQ(VoiceLatents::from_vec({1, 2, 3}, 0).error().display(),
            "invalid argument: voice latents: 3 values is not a non-empty multiple of 0");
  EXPECT_EQ(VoiceLatents::from_vec({1, 2, 3}, 2).error().kind(), Error::Kind::Invalid);
  auto ok = VoiceLatents::from_vec({1, 2, 3, 4}, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->n_frames(), 2u);
}

TEST(VoiceLatents, DictValue) {
  // The value is the raw text after the colon, leading blank included, up to a comma outside
  // brackets, the closing brace or the end of the text.
  EXPECT_EQ(dict_value("{'a': (1, 2), 'b': 3}", "a"), " (1, 2)");
  EXPECT_EQ(dict_value("{'a': [1, (2, 3)], 'b': 3}", "a"), " [1, (2, 3)]");
  // Surplus closing brackets stay in the value and do not stop the next comma from ending it.
  EXPECT_EQ(dict_value("{'a': 1)), 'b': 3}", "a"), " 1))");
  EXPECT_EQ(dict_value("{'a': 7", "a"), " 7");
  EXPECT_EQ(dict_value("{'a' : 7}", "a"), std::nullopt);
  // The first 'a' is a value and has no colon after it, so the search goes on to the real key.
  EXPECT_EQ(dict_value("{'b': 'a', 'a':9}", "a"), "9");
}

}  // namespace
}  // namespace tavlin_tts
