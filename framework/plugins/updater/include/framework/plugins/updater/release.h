// The release description that the update endpoint serves, as the updater
// reads it:
//
//   {"version": "0.1.59", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .minisig>"}}}
//
// "name" stands in for a missing "version"; a top-level "url" and
// "signature" serve every target that "platforms" does not name. Other keys
// are ignored. This build's target name is "linux-x86_64"; its package is
// described in install.h.
//
// Pure functions over values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/base/json.h"
#include "framework/base/result.h"
#include "framework/base/semver.h"

namespace pelio::updater {

inline constexpr std::string_view kLinuxX64Target = "linux-x86_64";

struct Release {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as given
  std::string url;
  std::string signature;
  Json raw;
};

// Refuses the whole description on a malformed "version" or "pub_date" or
// when no package serves `target`.
Result<Release> parse_release(std::string_view body, std::string_view target);

// Checks an RFC 3339 date-time ("2026-12-01T10:00:00Z", "...T10:00:00.5+02:00");
// the error is the reason.
Status check_rfc3339(std::string_view text);

}  // namespace pelio::updater
