// What an address of a request is: its parts as libcurl reads them, and
// where its host is (this computer, the local network or the internet), by
// the host's text alone: names are not resolved.
//
//   auto url = pelio::http::parse_url("https://10.0.0.7:8443/a");   // scheme "https", host "10.0.0.7"
//   pelio::http::where_is(url->host)                                // Place::local_network
//   pelio::http::resolve_url("https://a.example/x/y", "../z")      // "https://a.example/z"
//
// Pure functions; safe from any thread. parse_url and resolve_url open
// libcurl on their first use, like a request does.
#pragma once

#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace pelio::http {

struct UrlParts {
  std::string url{};     // the whole address, normalised
  std::string scheme{};  // lower case
  std::string host{};    // as written, lower case; an IPv6 address in brackets; empty for file: and the like
  std::string port{};    // empty when the scheme's default
};

// The parts of an absolute address; fails for anything else.
Result<UrlParts> parse_url(std::string_view url);
// `reference` (a redirect's Location, say) read against `base`.
Result<UrlParts> resolve_url(std::string_view base, std::string_view reference);

// Ordered from nearest to farthest.
enum class Place { this_computer, local_network, internet };

// "localhost" and its sub-names, loopback and unspecified addresses (in any
// of the numeric spellings a resolver accepts, such as 2130706433 or
// 127.1) are this computer; private, link-local, shared (100.64/10) and
// unique-local addresses and ".local" names are the local network.
Place where_is(std::string_view host);

// "this computer", "the local network", "the internet".
std::string_view place_name(Place place);

// The host of an address for a message ("books.example"), or the address
// itself, without query or fragment, when it has no readable host.
std::string host_for_message(std::string_view url);

}  // namespace pelio::http
