/*
 * Fetches a store's documents and cover images under address and size limits. Both fetches read
 * the address and the store's own address from the arguments and check one against the other
 * before any request. They then give the client hooks that judge redirects, response headers and
 * body pieces, and an error from a hook is how a download gets refused midway. Covers are also
 * measured from their first bytes. The only state that changes between calls is the list of test
 * hosts, which is guarded by its mutex.
 */
#include "commands/book_sources.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "commands/image_size.h"
#include "framework/base/log.h"
#include "framework/http/address.h"
#include "framework/ipc/args.h"

namespace pelio::commands::book_sources {
namespace {

using namespace std::chrono_literals;

// Entries are compared with the text host_port returns, so a server on a non-default port has to
// be listed with that port.
struct TestHosts {
  std::mutex mutex;
  std::vector<std::string> internet;
};

TestHosts& test_hosts() {
  static TestHosts hosts;
  return hosts;
}

// Names an address in messages and in the test list. Without a host it falls back to the URL cut
// at the first "?" or "#", so "data:abc?k=1" becomes "data:abc" and the query stays out of the
// message.
std::string host_port(const http::UrlParts& parts) {
  if (parts.host.empty()) return parts.url.substr(0, parts.url.find_first_of("?#"));
  return parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
}

// The test list is asked first and overrides where_is. The inner block releases the mutex before
// where_is runs.
http::Place place_of(const http::UrlParts& parts) {
  {
    std::lock_guard lock(test_hosts().mutex);
    const auto& list = test_hosts().internet;
    if (std::find(list.begin(), list.end(), host_port(parts)) != list.end()) return http::Place::internet;
  }
  return http::where_is(parts.host);
}

bool is_loopback_name(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// Shifting by 20 divides by 1,048,576 and rounds down, which is exact for whole limits: 5 << 20
// gives "5 MB".
std::string megabytes(uint64_t n_bytes) { return std::to_string(n_bytes >> 20) + " MB"; }

constexpr std::string_view kOnlyHere = ", which a store may use only on this computer";

bool scheme_allowed(const http::UrlParts& parts) {
  return parts.scheme == "https" || (parts.scheme == "http" && is_loopback_name(parts.host));
}

// Collects a body up to `limit`, refusing a longer one as soon as its
// announced length or the bytes received show it.
struct CappedBody {
  std::string host;
  uint64_t limit;
  std::string bytes;
  const char* what;

  std::string too_large() const { return "the " + std::string(what) + " from " + host + " is larger than " + megabytes(limit); }
  // A missing or unreadable length is let through here, because add still counts the bytes that
  // arrive.
  Status check_length(const std::vector<http::Header>& headers) const {
    const auto length = http::Response{.headers = headers}.header("Content-Length");
    // At most 18 digits are accepted, and the largest such number fits in 64 bits, so stoull
    // cannot throw. A longer number is treated as unreadable.
    const bool digits = length && !length->empty() && length->size() < 19 &&
                        length->find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoull(*length) > limit) return Err(too_large());
    return {};
  }
  Status add(std::string_view piece) {
    // bytes never grows past limit, so the subtraction cannot wrap. With a limit of 2,097,152 and
    // 2,097,000 bytes held, a piece of 152 bytes fits and one of 153 is refused.
    if (piece.size() > limit - bytes.size()) return Err(too_large());
    bytes.append(piece);
    return {};
  }
};

struct Target {
  std::string url;
  std::string host;
};

// Shared by both fetches so that neither can build a request without the address check: a Target
// is returned only after it has passed.
Result<Target> read_target(const char* command, const Json& json) {
  Args args(command, json);
  auto url = args.required_string("url");
  if (!url) return Err(url.error());
  auto source = args.required_string("sourceUrl");
  if (!source) return Err(source.error());
  if (Status allowed = check_source_address(*url, *source); !allowed) return Err(allowed.error());
  return Target{*url, http::host_for_message(*url)};
}

http::Transfer source_transfer() {
  http::Transfer transfer;
  transfer.on_redirect = [](std::string_view from, std::string_view to) { return check_redirect(from, to); };
  return transfer;
}

}  // namespace

Status check_source_address(std::string_view url, std::string_view source_url) {
  auto parts = http::parse_url(url);
  if (!parts) return Err(parts.error());
  if (!scheme_allowed(*parts)) {
    if (parts->scheme == "http") return Err(host_port(*parts) + " uses plain HTTP" + std::string(kOnlyHere));
    return Err(host_port(*parts) + " is not an HTTPS address (" + parts->scheme + ")");
  }
  auto source = http::parse_url(source_url);
  if (!source) return Err(source.error());
  const http::Place place = place_of(*parts);
  // Places are ordered from near to far, so a smaller value is nearer than the store and is
  // refused. Equal places pass, which lets a store on this computer serve its own files.
  if (place < place_of(*source)) {
    return Err(host_port(*parts) + " is an address on " + std::string(http::place_name(place)) + ", and the store " +
               host_port(*source) + " is not");
  }
  return {};
}

Status check_redirect(std::string_view from_url, std::string_view to_url) {
  auto from = http::parse_url(from_url);
  auto to = http::parse_url(to_url);
  // Uses the raw text of from_url, because either of the two parses may be the one that failed.
  if (!from || !to) return Err(http::host_for_message(from_url) + " redirected to an address that cannot be read");
  const std::string lead = host_port(*from) + " redirected to ";
  if (!scheme_allowed(*to)) {
    if (to->scheme == "http") return Err(lead + "plain HTTP at " + host_port(*to) + std::string(kOnlyHere));
    return Err(lead + "an address that is not HTTPS (" + to->scheme + ")");
  }
  const http::Place place = place_of(*to);
  // Each hop is compared with the one before it, not with the store. As the first address is no
  // nearer than the store and no hop may be nearer than its predecessor, the whole chain keeps the
  // store's limit.
  if (place < place_of(*from))
    return Err(lead + host_port(*to) + ", an address on " + std::string(http::place_name(place)));
  return {};
}

Result<SourceAnswer> fetch_book_source(const http::Client& client, const Json& json) {
  auto target = read_target("fetch_book_source", json);
  if (!target) return Err(target.error());
  CappedBody body{target->host, kMaxDocumentBytes, {}, "answer"};
  http::Transfer transfer = source_transfer();
  // The hooks hold body by reference, so it has to outlive the download call.
  transfer.on_response = [&](long, const std::vector<http::Header>& headers) { return body.check_length(headers); };
  auto answer = client.download({.url = target->url, .headers = {{"Accept", "application/json"}}},
                                [&](std::string_view piece) { return body.add(piece); }, transfer);
  if (!answer) return Err(answer.error());
  // The status is passed on unjudged, so an error answer such as 404 reaches the caller with its
  // body; cover_bytes, in contrast, turns it into an error.
  return SourceAnswer{answer->status, std::move(body.bytes)};
}

namespace {

Result<std::vector<uint8_t>> cover_bytes(const http::Client& client, const Json& json) {
  auto target = read_target("fetch_book_cover", json);
  if (!target) return Err(target.error());
  CappedBody body{target->host, kMaxCoverBytes, {}, "cover"};
  // Becomes true once the header has been read in full, and the download then goes on only if the
  // dimensions pass.
  bool size_checked = false;
  http::Transfer transfer = source_transfer();
  transfer.on_response = [&](long status, const std::vector<http::Header>& headers) -> Status {
    // Refused at the headers, so that the body of an error page is not reported as a bad image.
    if (status < 200 || status > 299) return Err(http::describe_status(target->url, status));
    return body.check_length(headers);
  };
  // The size is read from the first bytes: an image too large to show is
  // refused before the rest of it arrives.
  const http::ChunkSink sink = [&](std::string_view piece) -> Status {
    if (Status added = body.add(piece); !added) return added;
    if (size_checked) return {};
    // Reads from the start of everything received so far, since a header may be split over several
    // pieces; need_more simply waits for the next one.
    const ImageHeader header = read_image_header(body.bytes);
    if (header.state == ImageHeader::State::need_more) return {};
    if (header.state == ImageHeader::State::not_an_image)
      return Err("the cover from " + target->host + " is not a PNG, JPEG, GIF or WebP image");
    size_checked = true;
    // The sides and the area are limited separately: 6,000 x 4,000 = 24,000,000 passes, while
    // 10,000 x 2,501 = 25,010,000 has allowed sides but too many pixels. Widening before the
    // multiplication keeps the product from overflowing 32 bits.
    if (header.width == 0 || header.height == 0 || header.width > kMaxCoverSide || header.height > kMaxCoverSide ||
        uint64_t{header.width} * header.height > kMaxCoverPixels) {
      return Err("the cover from " + target->host + " is " + std::to_string(header.width) + " x " +
                 std::to_string(header.height) + " pixels, more than a cover can be (" +
                 std::to_string(kMaxCoverPixels / 1'000'000) + " megapixels, " + std::to_string(kMaxCoverSide) +
                 " a side)");
    }
    return {};
  };
  auto answer = client.download({.url = target->url, .headers = {{"Accept", "image/*"}}}, sink, transfer);
  if (!answer) return Err(answer.error());
  if (answer->status < 200 || answer->status > 299) return Err(http::describe_status(target->url, answer->status));
  // Reached when the body was empty or ended while the header still needed more bytes.
  if (!size_checked) return Err("the cover from " + target->host + " is not a PNG, JPEG, GIF or WebP image");
  return std::vector<uint8_t>(body.bytes.begin(), body.bytes.end());
}

}  // namespace

Result<std::vector<uint8_t>> fetch_book_cover(const http::Client& client, const Json& json) {
  auto cover = cover_bytes(client, json);
  // The page shows the title's letter instead, and says nothing.
  if (!cover) log::line("Store cover not shown: " + cover.error());
  return cover;
}

const http::Client& source_client() {
  // Created on the first call and kept for the process; initialisation of a local static is
  // thread-safe, so concurrent first calls share one client.
  static const http::Client client = http::Client::create({.connect_timeout = 15s, .total_timeout = 30s});
  return client;
}

void count_as_internet_for_tests(std::vector<std::string> host_ports) {
  std::lock_guard lock(test_hosts().mutex);
  // Replaces the whole list, so an empty vector switches the exception off again.
  test_hosts().internet = std::move(host_ports);
}

}  // namespace pelio::commands::book_sources
