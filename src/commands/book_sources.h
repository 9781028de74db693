// The core's side of the Store's book sources: their JSON documents
// (manifests, catalog pages, download replies) and their covers, fetched
// here rather than by the web view, so that every address and every
// redirect is checked before it is asked for, and no answer can grow past
// what such a document needs.
//
//   fetch_book_source({url, sourceUrl})  -> status and body, at most 2 MiB
//   fetch_book_cover({url, sourceUrl})   -> the image's bytes, at most 5 MiB,
//                                           PNG, JPEG, GIF or WebP of a size
//                                           no real cover reaches
//
// The address rule, for the first address and every redirect alike: https,
// or plain http to a loopback name ("localhost", "127.0.0.1", "[::1]"); and
// never nearer than the store itself (see http::Place): a store on the
// internet reaches neither this computer nor the local network. `sourceUrl`
// is the store's manifest address.
//
// Failures are texts for a reader that name the host ("books.example could
// not be found (no such host)"). The fetches block: run them on the blocking
// pool. The test hook is set before the first request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/json.h"
#include "framework/base/result.h"
#include "framework/http/client.h"

namespace pelio::commands::book_sources {

inline constexpr uint64_t kMaxDocumentBytes = uint64_t{2} << 20;
inline constexpr uint64_t kMaxCoverBytes = uint64_t{5} << 20;
// Real covers stay near 1,600 x 2,560; a large print scan reaches 4,000 x 6,000.
inline constexpr uint32_t kMaxCoverSide = 10'000;
inline constexpr uint64_t kMaxCoverPixels = 25'000'000;

// Whether `url` may be asked for on behalf of the store at `source_url`.
Status check_source_address(std::string_view url, std::string_view source_url);
// Whether a redirect from `from_url` to `to_url` may be followed: the scheme
// rule, and never nearer than where it came from.
Status check_redirect(std::string_view from_url, std::string_view to_url);

struct SourceAnswer {
  long status = 0;
  std::string body{};
  bool operator==(const SourceAnswer&) const = default;
};

Result<SourceAnswer> fetch_book_source(const http::Client& client, const Json& args);
Result<std::vector<uint8_t>> fetch_book_cover(const http::Client& client, const Json& args);

// The client these fetches share: time limits of a page's request.
const http::Client& source_client();

// Tests only: loopback servers ("127.0.0.1:<port>") that the rule counts as
// hosts on the internet, so that a test's stand-in can play a remote store.
void count_as_internet_for_tests(std::vector<std::string> host_ports);

}  // namespace pelio::commands::book_sources
