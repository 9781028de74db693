/*
 * Pins the exact text of errors and of the string helpers: the prefix display() gives each kind,
 * the escaped form from debug(), and how quoting and UTF-8 repair treat awkward bytes.
 */
#include <gtest/gtest.h>

#include "tavlin_tts/error.h"

namespace tavlin_tts {
namespace {

TEST(EngineError, DisplayAndDebugForms) {
  EXPECT_EQ(Error::Io("No such file or directory").display(), "io: No such file or directory");
  EXPECT_EQ(Error::Format("npy: missing magic").display(), "format: npy: missing magic");
  EXPECT_EQ(Error::Shape("missing tensor x").display(), "shape: missing tensor x");
  EXPECT_EQ(Error::Invalid("blank text").display(), "invalid argument: blank text");
  EXPECT_EQ(Error::Shape("a \"b\"").debug(), "Shape(\"a \\\"b\\\"\")");
  EXPECT_EQ(Error::Invalid("x").debug(), "Invalid(\"x\")");
  EXPECT_EQ(error::io_error(std::make_error_code(std::errc::no_such_file_or_directory)).display(),
            "io: No such file or directory");
}

TEST(EngineError, QuotedEscapesControlCharacters) {
  EXPECT_EQ(text::quoted("a\"b\\c\nd\re\tf"), "\"a\\\"b\\\\c\\nd\\re\\tf\"");
  EXPECT_EQ(text::quoted(std::string("\x01\x1b\x7f", 3)), "\"\\u{1}\\u{1b}\\u{7f}\"");
  // The explicit length keeps the NUL; a view built from the bare literal would be empty.
  EXPECT_EQ(text::quoted(std::string_view("\0", 1)), "\"\\u{0}\"");
  EXPECT_EQ(text::quoted("tavlin-tts/1 \xE2\x96\x81"), "\"tavlin-tts/1 \xE2\x96\x81\"");
  EXPECT_EQ(text::quoted(""), "\"\"");
}

TEST(EngineError, ShapeListAndLossyUtf8) {
  const uint64_t dims[] = {512, 2};
  EXPECT_EQ(text::shape_list(dims), "[512, 2]");
  EXPECT_EQ(text::shape_list({}), "[]");
  // The literal is split because \xFFb would be read as one hex escape.
  EXPECT_EQ(text::utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated sequence is one replacement; a surrogate encoding is refused.
  EXPECT_EQ(text::utf8_lossy("\xE2\x96"), "\xEF\xBF\xBD");
  // After 0xED only 0x80 to 0x9F may follow, so it fails alone and the two leftover continuation
  // bytes fail singly: three replacements.
  EXPECT_EQ(text::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(text::is_valid_utf8("\xF0\x9F\x98\x80"));
  // An overlong two-byte form of U+0000.
  EXPECT_FALSE(text::is_valid_utf8("\xC0\x80"));
}

}  // namespace
}  // namespace tavlin_tts
