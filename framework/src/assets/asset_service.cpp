/*
 * Answers requests for the application's assets. serve() reduces a URI to a path, tries the
 * registered routes, then looks in the asset table under several candidate names that end with the
 * start page. In HTML each placeholder is replaced by a newly drawn nonce, and build_csp() lists
 * the same nonces in the policy, so body and header of one response belong together. The content
 * type comes from the leading bytes where they are known, otherwise from the extension.
 */
#include "framework/assets/asset_service.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include "framework/base/log.h"
#include "framework/base/utf8.h"
#include "framework/ipc/bridge.h"

namespace pelio {
uint64_t random_u64();
namespace {

// The length test comes first, so content shorter than the signature gives false instead of a read
// past its end.
bool starts(std::span<const uint8_t> c, size_t offset, std::string_view sig) {
  return c.size() >= offset + sig.size() && std::memcmp(c.data() + offset, sig.data(), sig.size()) == 0;
}

// The sv suffix takes each signature's length from the literal; a plain C string would stop at the
// zero bytes some of them contain.
std::optional<std::string> sniff(std::span<const uint8_t> c) {
  using namespace std::string_view_literals;
  if (starts(c, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts(c, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts(c, 0, "GIF87a"sv) || starts(c, 0, "GIF89a"sv)) return "image/gif";
  // RIFF is a container shared with other formats such as WAV; the tag after the four size bytes
  // decides.
  if (starts(c, 0, "RIFF"sv) && starts(c, 8, "WEBP"sv)) return "image/webp";
  if (starts(c, 0, "wOF2"sv)) return "font/woff2";
  if (starts(c, 0, "wOFF"sv)) return "font/woff";
  if (starts(c, 0, "\x00\x01\x00\x00\x00"sv) || starts(c, 0, "true"sv)) return "font/ttf";
  if (starts(c, 0, "OTTO"sv)) return "font/otf";
  if (starts(c, 0, "%PDF-"sv)) return "application/pdf";
  // The literal is split because "\x00a" would be read as one longer hex escape.
  if (starts(c, 0, "\x00" "asm"sv)) return "application/wasm";
  // A ZIP local header has 30 bytes before the entry's name, so the name "mimetype" and its stored
  // content can be matched as one string.
  if (starts(c, 0, "PK\x03\x04"sv)) {
    // An EPUB names its type in the first entry, stored uncompressed.
    if (starts(c, 30, "mimetypeapplication/epub+zip"sv)) return "application/epub+zip";
    return "application/zip";
  }
  if (starts(c, 0, "\x1f\x8b"sv)) return "application/gzip";
  if (starts(c, 0, "OggS"sv)) return "audio/ogg";
  if (starts(c, 0, "fLaC"sv)) return "audio/flac";
  if (starts(c, 0, "ID3"sv)) return "audio/mpeg";
  // An MP4 file begins with a four-byte box size, so the tag sits at offset 4.
  if (starts(c, 4, "ftyp"sv)) return "video/mp4";
  return std::nullopt;
}

std::string replace_placeholders(std::string text, std::string_view placeholder, std::vector<uint64_t>& nonces,
                                 const std::function<uint64_t()>& draw) {
  // An empty placeholder would match at every position without moving forward, and the loop would
  // never end.
  if (placeholder.empty()) return text;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = text.find(placeholder, from)) != std::string::npos; from = at + placeholder.size()) {
    out.append(text, from, at - from);
    uint64_t n = draw();
    // Each occurrence gets its own number, recorded in text order for the policy header.
    nonces.push_back(n);
    out += std::to_string(n);
  }
  out.append(text, from);
  return out;
}

// Runs of spaces yield no empty parts: "a  b" gives "a" and "b". At the end, from becomes size +
// 1, which stops the loop.
std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= s.size()) {
    size_t at = s.find(' ', from);
    if (at == std::string_view::npos) at = s.size();
    if (at > from) out.emplace_back(s.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

}  // namespace

uint64_t random_u64() {
  uint64_t n = 0;
  if (getrandom(&n, sizeof n, 0) != static_cast<ssize_t>(sizeof n)) fatal("the system's random source failed while drawing a nonce");
  return n;
}

std::string content_type_for(std::string_view request_path, std::span<const uint8_t> content) {
  // Content wins over the name: PNG bytes requested as "a.css" are still image/png.
  if (auto sniffed = sniff(content)) return *sniffed;
  // Without a slash find_last_of() returns npos, and npos + 1 wraps to 0, which keeps the whole
  // path.
  std::string_view name = request_path.substr(request_path.find_last_of('/') + 1);
  auto dot = name.find_last_of('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "html") return "text/html";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  return "text/html";
}

AssetService::AssetService(const AssetTable& table, CspPolicy policy, std::string origin, NonceSource nonces)
    : table_(table), policy_(std::move(policy)), origin_(std::move(origin)), nonces_(std::move(nonces)) {}

// Gives the key used for routes and lookups: the origin followed by "/docs/a%20b/?x=1" becomes
// "docs/a b". A URI outside the origin, or the bare origin, becomes "index.html".
std::string AssetService::request_path(std::string_view uri) const {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view rest = uri.starts_with(origin_) ? uri.substr(origin_.size()) : std::string_view();
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // Decoded only after the query was cut off, so an encoded "%3F" stays part of the path.
  std::string path = percent_decode(rest);
  if (path.starts_with('/')) path.erase(0, 1);
  return path.empty() ? "index.html" : path;
}

std::vector<std::string> AssetService::named_by_start_page() const {
  std::vector<std::string> paths;
  auto page = table_.lookup("/index.html");
  if (!page) return paths;
  const std::string_view text(reinterpret_cast<const char*>(page->data()), page->size());
  size_t at = 0;
  while (true) {
    // The leading space keeps attributes such as data-src from matching.
    const size_t src = text.find(" src=\"", at), href = text.find(" href=\"", at);
    if (src == std::string_view::npos && href == std::string_view::npos) break;
    // npos is the largest size_t, so the comparison also picks the right one when only one was
    // found; 6 and 7 are the lengths of the two search strings.
    const size_t begin = src < href ? src + 6 : href + 7;
    const size_t end = text.find('"', begin);
    if (end == std::string_view::npos) break;
    at = end + 1;
    const std::string_view value = text.substr(begin, end - begin);
    // Only the origin's own files; "//host/..." names another origin.
    if (!value.starts_with('/') || value.starts_with("//")) continue;
    std::string path = request_path(origin_ + std::string(value));
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

// The path must have the form request_path() returns, without a leading slash, or serve() won't
// find it. Adding the same path again replaces the route.
void AssetService::add_route(std::string path, AssetRoute route) { routes_[std::move(path)] = std::move(route); }

std::optional<AssetResponse> AssetService::serve(std::string_view uri) const {
  const std::string path = request_path(uri);
  if (auto route = routes_.find(path); route != routes_.end()) {
    // The fragment is cut first, so the handler gets just the text between the first "?" and any
    // "#".
    std::string_view query = uri.substr(0, uri.find('#'));
    size_t mark = query.find('?');
    return route->second(mark == std::string_view::npos ? std::string_view() : query.substr(mark + 1));
  }
  const std::string base = path.starts_with('/') ? path : "/" + path;
  // "about" tries /about, /about.html, /about/index.html and at last /index.html, so an unknown
  // path gets the start page. nullopt means that even this one could not be loaded.
  for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
    auto bytes = table_.lookup(candidate);
    if (!bytes) continue;
    AssetResponse res;
    res.path = candidate;
    res.content_type = content_type_for(path, *bytes);
    if (candidate.ends_with(".html")) {
      std::vector<uint64_t> nonces;
      std::string text = utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      // When the policy exempts script-src, placeholders stay in the text and the directive goes
      // out without nonces or digests.
      bool amend_scripts = std::find(policy_.exempt.begin(), policy_.exempt.end(), "script-src") == policy_.exempt.end();
      if (amend_scripts) {
        text = replace_placeholders(std::move(text), policy_.script_nonce_placeholder, nonces,
                                    nonces_ ? nonces_ : NonceSource(random_u64));
      }
      res.body.assign(text.begin(), text.end());
      res.csp = build_csp(amend_scripts ? nonces : std::vector<uint64_t>{});
    } else {
      res.body = std::move(*bytes);
    }
    return res;
  }
  return std::nullopt;
}

std::string AssetService::build_csp(const std::vector<uint64_t>& nonces) const {
  // Works on a copy: the nonces belong to one response and must not pile up in policy_.
  auto directives = policy_.directives;
  bool amend = std::find(policy_.exempt.begin(), policy_.exempt.end(), "script-src") == policy_.exempt.end();
  if (amend) {
    auto it = std::find_if(directives.begin(), directives.end(), [](auto& d) { return d.first == "script-src"; });
    if (it == directives.end()) it = directives.insert(directives.end(), {"script-src", ""});
    auto sources = split_spaces(it->second);
    // With sources "'unsafe-eval'" and the nonce 7 the result is "'self' 'unsafe-eval' 'nonce-7'",
    // followed by the script digests.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.insert(sources.begin(), "'self'");
    for (uint64_t n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
    for (const auto& d : policy_.script_digests) sources.push_back(d);
    std::string joined;
    for (const auto& s : sources) joined += (joined.empty() ? "" : " ") + s;
    it->second = joined;
  }
  std::string header;
  for (const auto& [name, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += name;
    auto parts = split_spaces(sources);
    for (const auto& p : parts) header += " " + p;
  }
  return header;
}

}  // namespace pelio
