// Semantic versions ("1.2.3", "1.2.3-rc.1+b5"): the program's own version
// and the versions an update server offers.
//
//   auto v = pelio::parse_semver("0.1.58");      // none unless strictly valid
//   if (v && pelio::compare(*v, current) > 0) ...
//
// Pure functions over values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
  std::string to_string() const;
};

// Strict semantic version text; none otherwise.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence order; build metadata is ignored.
int compare(const SemVer& a, const SemVer& b);

}  // namespace pelio
