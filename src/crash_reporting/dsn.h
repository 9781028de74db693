// The crash-report project's address (a Sentry DSN) and what the envelope
// protocol derives from it: the envelope endpoint and the X-Sentry-Auth
// header value.
//
//   auto dsn = pelio::crash_reporting::parse_dsn("https://key@o1.ingest.example/42");
//   std::string url = envelope_url(*dsn);          // https://o1.ingest.example/api/42/envelope/
//   std::string auth = auth_header(*dsn, now_s);   // Sentry sentry_key=key, sentry_version=7, ...
//
// Pure functions; safe from any thread. A Dsn's secret is credentials: it
// goes into the auth header only, never into logs or error texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace pelio::crash_reporting {

struct Dsn {
  std::string scheme;      // "http" or "https", lower case
  std::string public_key;  // never empty
  std::optional<std::string> secret_key{};
  std::string host{};      // lower case; IPv6 in brackets
  int port = 0;            // the explicit or default port
  std::string path{};      // "/" or "/prefix/", always ending in "/"
  std::string project_id{};
};

// The client name sent in every auth header: 10 characters.
inline constexpr std::string_view kClientName = "pelio-core";
inline constexpr int kProtocolVersion = 7;

Result<Dsn> parse_dsn(std::string_view text);

// scheme://host[:port]/path/api/<project>/envelope/, the port only when it is
// not the scheme's default.
std::string envelope_url(const Dsn& dsn);

// The whole X-Sentry-Auth value, with `unix_seconds` as the time stamp.
std::string auth_header(const Dsn& dsn, double unix_seconds);

// Seconds since 1970 as the shortest decimal text that reads back as the same
// double, never in exponent form: 1700000000 -> "1700000000", and
// 1700000000.25 -> "1700000000.25".
std::string format_timestamp(double unix_seconds);

}  // namespace pelio::crash_reporting
