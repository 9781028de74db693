// Values that belong to a deployment rather than to the code: the update
// endpoint and its signing key. A deployment replaces them here; tests pass
// their own values to the code that uses them.
#pragma once

#include <string_view>

namespace pelio::config::deployment {

inline constexpr std::string_view kUpdateEndpoint = "https://update.pelioapp.com/updates/latest.json";

// Base64 of the minisign public-key file that release packages are signed
// against (untrusted comment line, then algorithm tag, key id and Ed25519 key).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEM4MEM4OEYwRUZGRkU3MUIKUldRYjUvL3Y4SWdNeU1OQjcr"
    "L2YwRW5zaXlIcXBoZkhJOFMrakR0S1Z3TFZITkJYeDZXUjZZeTUK";

}  // namespace pelio::config::deployment
