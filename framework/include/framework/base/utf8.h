// UTF-8 helpers. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelio::utf8 {

// Valid UTF-8 stays as it is; each maximal invalid subsequence becomes one
// U+FFFD, as WHATWG and most runtimes decode it ("a\xFF" -> "a\uFFFD").
std::string lossy(std::string_view bytes);

bool is_valid(std::string_view bytes);

}  // namespace pelio::utf8

namespace pelio::text {

// Lines as text readers split them: at "\n", one trailing "\r" removed; no
// empty last line for text that ends in a line feed. Views into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace pelio::text
