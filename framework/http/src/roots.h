// The root certificates compiled in from the build machine's CA bundle (PEM).
#pragma once

#include <string_view>

namespace pelio::http::detail {

std::string_view built_in_roots_pem();

}  // namespace pelio::http::detail
