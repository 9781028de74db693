/*
 * Reads an image's declared width and height from its leading bytes, without decoding. The entry
 * point matches the signature and hands the same view to one parser per format, which reads at
 * fixed offsets or, for JPEG, walks from segment to segment. Nothing is kept between calls, so a
 * caller told to read on passes the whole longer prefix again, from byte 0. The byte readers check
 * no bounds; each parser tests the length before it uses them.
 */
#include "commands/image_size.h"

namespace pelio::commands {
namespace {

using State = ImageHeader::State;

uint32_t be16(std::string_view b, size_t at) {
  // The cast to uint8_t comes first because a signed char of 0x80 or more would widen with its
  // upper bits set and spoil the OR.
  return (uint32_t{static_cast<uint8_t>(b[at])} << 8) | static_cast<uint8_t>(b[at + 1]);
}
uint32_t le16(std::string_view b, size_t at) {
  return uint32_t{static_cast<uint8_t>(b[at])} | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 8);
}
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (uint32_t{static_cast<uint8_t>(b[at + 2])} << 16); }
uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint8_t byte(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

ImageHeader known(std::string_view format, uint32_t width, uint32_t height) {
  return {State::known, format, width, height};
}
ImageHeader need_more(std::string_view format) { return {State::need_more, format, 0, 0}; }
ImageHeader not_an_image() { return {State::not_an_image, {}, 0, 0}; }

ImageHeader png(std::string_view b) {
  // The height ends at byte 23, so 24 bytes are enough; the chunk's checksum is not examined.
  if (b.size() < 24) return need_more("PNG");
  if (b.substr(12, 4) != "IHDR") return not_an_image();
  return known("PNG", be32(b, 16), be32(b, 20));
}

// Markers until the first start-of-frame; metadata segments are skipped by
// their stated lengths.
ImageHeader jpeg(std::string_view b) {
  size_t at = 2;
  while (true) {
    if (at + 2 > b.size()) return need_more("JPEG");
    if (byte(b, at) != 0xFF) return not_an_image();
    const uint8_t marker = byte(b, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return not_an_image();  // end, or scan before any frame
    if (at + 4 > b.size()) return need_more("JPEG");
    // The stated length counts its own two bytes, so less than 2 is damage, and the step to the
    // next marker is 2 + length. With a length of 3006 at offset 2, the next marker is at 3010.
    const uint32_t length = be16(b, at + 2);
    if (length < 2) return not_an_image();
    // C4, C8 and CC lie within the frame range but are not frame headers.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return need_more("JPEG");
      // Height is stored before width, after the length and one precision byte.
      return known("JPEG", be16(b, at + 7), be16(b, at + 5));
    }
    at += 2 + length;
  }
}

ImageHeader gif(std::string_view b) {
  if (b.size() < 10) return need_more("GIF");
  return known("GIF", le16(b, 6), le16(b, 8));
}

ImageHeader webp(std::string_view b) {
  // Thirty bytes cover the furthest read of the three layouts, le24 at 27, so the branches need no
  // further checks.
  if (b.size() < 30) return need_more("WebP");
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (byte(b, 23) != 0x9D || byte(b, 24) != 0x01 || byte(b, 25) != 0x2A) return not_an_image();
    // The upper two bits of each field are a scaling hint, not size.
    return known("WebP", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  if (chunk == "VP8L") {
    if (byte(b, 20) != 0x2F) return not_an_image();
    // Two 14-bit fields, each holding the size less one: 299 | (449 << 14) reads as 300 x 450.
    const uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
    return known("WebP", (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (chunk == "VP8X") return known("WebP", le24(b, 24) + 1, le24(b, 27) + 1);
  return not_an_image();
}

}  // namespace

ImageHeader read_image_header(std::string_view b) {
  constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
  const auto starts = [&b](std::string_view magic) {
    // Works in both directions: a short input such as "GIF8" counts because it is a prefix of the
    // signature, and an empty input is a prefix of each one.
    return b.size() >= magic.size() ? b.starts_with(magic) : magic.starts_with(b);
  };
  if (b.size() < 12) {
    // Too short to tell, unless nothing it could become is an image.
    const bool could_be = starts(kPng) || starts("\xFF\xD8\xFF") || starts("GIF87a") || starts("GIF89a") || starts("RIFF");
    return could_be ? need_more({}) : not_an_image();
  }
  if (b.starts_with(kPng)) return png(b);
  if (b.starts_with("\xFF\xD8\xFF")) return jpeg(b);
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return gif(b);
  if (b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp(b);
  return not_an_image();
}

}  // namespace pelio::commands
