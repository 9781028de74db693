// The JSON value type by name only, for headers that take or hand over
// values without looking inside them. Code that builds, reads or writes
// values includes framework/base/json.h, so that changes there rebuild only
// what uses JSON.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace pelio {

using Json = nlohmann::ordered_json;

}  // namespace pelio
