// Values that belong to a deployment of Pelio: service addresses, project
// identifiers and public keys. They live here and only here; code reads
// them from this header and tests pass their own values instead.
//
// Compile-time constants; safe from any thread.
#pragma once

#include <string_view>

namespace pelio::config::deployment {

// Crash reports (Sentry envelope protocol): "https://" + public key (32
// lower-case hex digits) + "@" + ingest host + "/" + project number. A
// release build sets the project's real DSN here; this placeholder names a
// reserved host that never resolves, so an unconfigured build sends nothing.
inline constexpr std::string_view kCrashReportDsn =
    "https://00000000000000000000000000000000@crash-reports.pelio.invalid/0000000000000000";

}  // namespace pelio::config::deployment
