// Values that belong to a deployment of Pelio: service addresses, project
// identifiers and public keys. They live here and only here; code reads
// them from this header and tests pass their own values instead.
#pragma once

#include <string_view>

namespace pelio::config::deployment {

inline constexpr std::string_view kUpdateEndpoint = "https://update.pelioapp.com/updates/latest.json";

// Base64 of the minisign public-key file that release packages are signed
// against (untrusted comment line, then algorithm tag, key id and Ed25519 key).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEM4MEM4OEYwRUZGRkU3MUIKUldRYjUvL3Y4SWdNeU1OQjcr"
    "L2YwRW5zaXlIcXBoZkhJOFMrakR0S1Z3TFZITkJYeDZXUjZZeTUK";

// Crash reports (Sentry envelope protocol): "https://" + public key (32
// lower-case hex digits) + "@" + ingest host + "/" + project number. A
// release build sets the project's real DSN here; this placeholder names a
// reserved host that never resolves, so an unconfigured build sends nothing.
inline constexpr std::string_view kCrashReportDsn =
    "https://00000000000000000000000000000000@crash-reports.pelio.invalid/0000000000000000";

// Outside origins the interface's content-security policy admits: the web
// fonts, the CDN that serves further fonts, and the usage-analytics script.
inline constexpr std::string_view kWebFontsOrigin = "https://fonts.gstatic.com";
inline constexpr std::string_view kFontCdnOrigin = "https://cdn.jsdelivr.net";
inline constexpr std::string_view kAnalyticsOrigin = "https://cloud.umami.is";

}  // namespace pelio::config::deployment
