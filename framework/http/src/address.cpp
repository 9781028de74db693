/*
 * Splits and joins addresses and judges how near a host is, which the HTTP client uses for its
 * redirect rule and its error texts. Parsing fills a fresh libcurl URL handle per call, copies the
 * parts out as strings and drops the handle, so nothing is kept between calls. The nearness test
 * works on text alone: a bracketed host goes to the IPv6 ranges, whatever inet_aton accepts goes
 * to the IPv4 ranges, and the rest is judged by its name. IPv6 forms that embed an IPv4 address
 * end up in the IPv4 ranges too.
 */
#include "framework/http/address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <memory>

#include "curl_library.h"

namespace pelio::http {
namespace {

using detail::CurlLibrary;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Matches whole labels only: "a.localhost" ends with the label "localhost", while "notlocalhost"
// has a 't' where the dot must be.
bool ends_with_label(std::string_view host, std::string_view suffix) {
  return host == suffix || (host.size() > suffix.size() && host.ends_with(suffix) &&
                            host[host.size() - suffix.size() - 1] == '.');
}

Place where_is_v4(uint32_t address) {
  const auto in = [address](uint32_t net, int n_bits) {
    const uint32_t mask = n_bits == 0 ? 0 : ~uint32_t{0} << (32 - n_bits);
    return (address & mask) == net;
  };
  if (in(0x7F000000, 8) || in(0x00000000, 8)) return Place::this_computer;
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) ||
      in(0x64400000, 10) || in(0xE0000000, 4) || address == 0xFFFFFFFF)
    return Place::local_network;
  return Place::internet;
}

Place where_is_v6(const std::array<uint8_t, 16>& a) {
  const auto zeros = [&a](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (a[i] != 0) return false;
    return true;
  };
  const auto v4_at_end = [&a] {
    return (uint32_t{a[12]} << 24) | (uint32_t{a[13]} << 16) | (uint32_t{a[14]} << 8) | uint32_t{a[15]};
  };
  if (zeros(0, 15) && (a[15] == 0 || a[15] == 1)) return Place::this_computer;  // :: and ::1
  // IPv4 inside IPv6: mapped (::ffff:a.b.c.d), compatible (::a.b.c.d), NAT64 (64:ff9b::a.b.c.d).
  if (zeros(0, 10) && a[10] == 0xFF && a[11] == 0xFF) return where_is_v4(v4_at_end());
  if (zeros(0, 12)) return where_is_v4(v4_at_end());
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B && zeros(4, 12)) return where_is_v4(v4_at_end());
  if ((a[0] & 0xFE) == 0xFC) return Place::local_network;                     // fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return Place::local_network;     // fe80::/10
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0) return Place::local_network;     // fec0::/10
  if (a[0] == 0xFF) return Place::local_network;                              // multicast
  return Place::internet;
}

// Frees the URL handle on every return path. Keep it as a single local: a copy would clean up the
// same handle again.
struct UrlHandle {
  const CurlLibrary* curl;
  CURLU* handle;
  ~UrlHandle() {
    if (handle) curl->url_cleanup(handle);
  }
};

// A part the address lacks makes url_get fail, which becomes an empty string here. The text
// belongs to libcurl and must go back through its own free.
std::string get_part(const CurlLibrary& curl, CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl.url_get(handle, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl.free(text);
  return out;
}

Result<UrlParts> parts_of(const CurlLibrary& curl, CURLU* handle) {
  UrlParts parts;
  parts.url = get_part(curl, handle, CURLUPART_URL);
  parts.scheme = lower(get_part(curl, handle, CURLUPART_SCHEME));
  parts.host = lower(get_part(curl, handle, CURLUPART_HOST));
  parts.port = get_part(curl, handle, CURLUPART_PORT);
  if (parts.url.empty()) return Err(std::string("not an address"));
  return parts;
}

// As libcurl reads a redirect's Location: spaces and other bytes that need
// it are percent-encoded, and unknown schemes parse so that they can be named.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  const Result<const CurlLibrary*>& loaded = detail::curl_library();
  if (!loaded) return Err(loaded.error());
  const CurlLibrary& curl = **loaded;
  UrlHandle u{&curl, curl.url()};
  if (!u.handle) return Err(std::string("HTTP client: out of memory"));
  if (curl.url_set(u.handle, CURLUPART_URL, std::string(url).c_str(), kUrlFlags) != CURLUE_OK)
    return Err("'" + std::string(url.substr(0, url.find_first_of("?#"))) + "' is not an address");
  return parts_of(curl, u.handle);
}

Result<UrlParts> resolve_url(std::string_view base, std::string_view reference) {
  const Result<const CurlLibrary*>& loaded = detail::curl_library();
  if (!loaded) return Err(loaded.error());
  const CurlLibrary& curl = **loaded;
  UrlHandle u{&curl, curl.url()};
  if (!u.handle) return Err(std::string("HTTP client: out of memory"));
  // Setting a URL on a handle that already holds one makes libcurl resolve it against the first,
  // so the base must be set before the reference.
  if (curl.url_set(u.handle, CURLUPART_URL, std::string(base).c_str(), kUrlFlags) != CURLUE_OK ||
      curl.url_set(u.handle, CURLUPART_URL, std::string(reference).c_str(), kUrlFlags) != CURLUE_OK)
    return Err("'" + std::string(reference.substr(0, reference.find_first_of("?#"))) + "' is not an address");
  return parts_of(curl, u.handle);
}

Place where_is(std::string_view host_text) {
  std::string host = lower(host_text);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner = host.substr(1, host.size() - 2);
    // inet_pton takes no zone, so "fe80::1%eth0" is cut to "fe80::1" first.
    inner = inner.substr(0, inner.find('%'));  // zone id
    std::array<uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) == 1) return where_is_v6(bytes);
    // A bracketed text that is no IPv6 address counts as the farthest place.
    return Place::internet;
  }
  if (host.empty() || ends_with_label(host, "localhost")) return Place::this_computer;
  // Every spelling a resolver takes as an IPv4 address: 127.1, 0x7f.0.0.1, 2130706433.
  in_addr v4{};
  // Must come before the test for names without a dot: "2130706433" has none and would pass for a
  // local network name, though it is 127.0.0.1. inet_aton fills network byte order, hence ntohl.
  if (inet_aton(host.c_str(), &v4) != 0) return where_is_v4(ntohl(v4.s_addr));
  // Names that only the local network answers: multicast DNS, home networks,
  // and single labels completed by the resolver's search domains.
  if (ends_with_label(host, "local") || ends_with_label(host, "home.arpa") ||
      host.find('.') == std::string::npos)
    return Place::local_network;
  return Place::internet;
}

std::string_view place_name(Place place) {
  switch (place) {
    case Place::this_computer: return "this computer";
    case Place::local_network: return "the local network";
    case Place::internet: return "the internet";
  }
  return "the internet";
}

std::string host_for_message(std::string_view url) {
  // Keeps a port that the parsed address reports, as in "books.example:8443".
  if (auto parts = parse_url(url); parts && !parts->host.empty())
    return parts->port.empty() ? parts->host : parts->host + ":" + parts->port;
  return std::string(url.substr(0, url.find_first_of("?#")));
}

}  // namespace pelio::http
