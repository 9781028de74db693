// UTF-8 helpers. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelio::utf8 {

// Valid UTF-8 stays as it is; each maximal invalid subsequence becomes one
// U+FFFD, as WHATWG and most runtimes decode it ("a\xFF" -> "a\uFFFD").
std::string lossy(std::string_view bytes);

bool is_valid(std::string_view bytes);

}  // namespace pelio::utf8
