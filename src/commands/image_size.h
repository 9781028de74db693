// The pixel size an image declares in its header, read before the image is
// decoded, so that a cover sized to take the page's memory is refused from
// its first bytes.
//
//   ImageHeader h = read_image_header(first_bytes);
//   if (h.state == ImageHeader::State::need_more) ... read on ...
//
// Pure functions over the bytes given; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelio::commands {

struct ImageHeader {
  enum class State {
    need_more,    // the bytes so far end before the size
    known,        // `width` and `height` are set
    not_an_image, // not PNG, JPEG, GIF or WebP, or a damaged header
  };
  State state = State::need_more;
  std::string_view format{};  // "PNG", "JPEG", "GIF", "WebP"
  uint32_t width = 0;
  uint32_t height = 0;
};

// PNG (IHDR), JPEG (the first frame header, past any metadata), GIF (the
// logical screen) and WebP (VP8, VP8L and VP8X).
ImageHeader read_image_header(std::string_view bytes);

}  // namespace pelio::commands
