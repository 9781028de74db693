// The app:// protocol: answers every address of the interface's origin from
// the asset table, with a content type and, for pages, the content-security
// policy carrying a fresh nonce for each nonce placeholder of the page.
//
//   pelio::AssetService service(table, policy);
//   auto res = service.serve("app://localhost/assets/index.js?v=1");
//
// Path rules: the address is cut at "?" or "#", the origin removed, one
// trailing "/" removed, percent-decoded, one leading "/" removed; empty means
// "index.html". Tried in order: p, p + ".html", p + "/index.html", then
// "index.html", so an address that names no file gets the page.
//
// An address may instead be answered by code (add_route), matched on its
// path as request_path gives it ("css" for app://localhost/css?family=x).
//
// Read-only once routes are added; serve() is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/assets/asset_table.h"

namespace pelio {

struct CspPolicy {
  // Directive name and its sources separated by single spaces, in the order
  // they are written.
  std::vector<std::pair<std::string, std::string>> directives;
  // Directives left exactly as configured (no nonce, no digest).
  std::vector<std::string> exempt;
  // Ready source texts ("'sha256-...'") of inline scripts the framework adds.
  std::vector<std::string> script_digests;
  std::string script_nonce_placeholder = "__PELIO_SCRIPT_NONCE__";
};

struct AssetResponse {
  std::string path;           // the table path served
  std::string content_type;
  std::vector<uint8_t> body;
  std::optional<std::string> csp;  // only for pages
  int status = 200;
};

// Answers one path from code; `query` is the address's text after "?" and
// before "#", as sent (not decoded).
using AssetRoute = std::function<AssetResponse(std::string_view query)>;

class AssetService {
 public:
  using NonceSource = std::function<uint64_t()>;
  AssetService(const AssetTable& table, CspPolicy policy, std::string origin = "app://localhost",
               NonceSource nonces = {});

  // None only when not even "/index.html" is in the table.
  std::optional<AssetResponse> serve(std::string_view uri) const;

  // The request path rule alone (exposed for tests).
  std::string request_path(std::string_view uri) const;

  // The files the start page names in its markup (each src="/..." and
  // href="/..."), as request_path gives them, in order, once each: what its
  // first load asks for next, so a caller can decode them while the web
  // process starts.
  std::vector<std::string> named_by_start_page() const;

  // Answers `path` (a request path, without a leading "/") by `route`
  // before the table is asked. Call before the service is shared.
  void add_route(std::string path, AssetRoute route);

  const std::string& origin() const { return origin_; }

 private:
  std::string build_csp(const std::vector<uint64_t>& nonces) const;

  const AssetTable& table_;
  CspPolicy policy_;
  std::string origin_;
  NonceSource nonces_;
  std::map<std::string, AssetRoute, std::less<>> routes_;
};

// Content type from a known signature of a non-text format, else from the
// request path's extension; "text/html" when neither says.
std::string content_type_for(std::string_view request_path, std::span<const uint8_t> content);

// A random 64-bit number from the system's random source (fatal if it fails).
uint64_t random_u64();

}  // namespace pelio
