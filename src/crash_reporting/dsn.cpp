#include "crash_reporting/dsn.h"

#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace pelio::crash_reporting {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

// One part of a parsed URL, none when absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlFree> owned(raw);
  return std::string(raw);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

Result<Dsn> parse_dsn(std::string_view text) {
  // The DSN holds a key: error texts never repeat it.
  UrlHandle url(curl_url());
  if (!url) return Err(std::string("crash-report DSN: out of memory"));
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return Err(std::string("crash-report DSN is not a URL"));
  }
  Dsn dsn;
  dsn.scheme = lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return Err("crash-report DSN has the scheme '" + dsn.scheme + "', expected http or https");
  }
  dsn.public_key = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE).value_or("");
  if (dsn.public_key.empty()) return Err(std::string("crash-report DSN has no public key"));
  if (auto secret = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE); secret && !secret->empty()) {
    dsn.secret_key = std::move(*secret);
  }
  dsn.host = lower(url_part(url.get(), CURLUPART_HOST).value_or(""));
  if (dsn.host.empty()) return Err(std::string("crash-report DSN has no host"));
  const auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  dsn.port = port ? std::atoi(port->c_str()) : default_port(dsn.scheme);

  const std::string path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  const auto last_slash = path.rfind('/');
  dsn.path = last_slash == std::string::npos ? "/" : path.substr(0, last_slash + 1);
  dsn.project_id = last_slash == std::string::npos ? path : path.substr(last_slash + 1);
  if (dsn.path.empty() || dsn.path.front() != '/') dsn.path.insert(dsn.path.begin(), '/');
  if (dsn.project_id.empty()) return Err(std::string("crash-report DSN has no project id after its last '/'"));
  return dsn;
}

std::string envelope_url(const Dsn& dsn) {
  std::string text = dsn.scheme + "://" + dsn.host;
  if (dsn.port != default_port(dsn.scheme)) text += ":" + std::to_string(dsn.port);
  text += dsn.path + "api/" + dsn.project_id + "/envelope/";
  // The URL parser's own spelling, so that what is sent is what was checked.
  UrlHandle url(curl_url());
  if (url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    if (auto normal = url_part(url.get(), CURLUPART_URL)) return *normal;
  }
  return text;
}

std::string format_timestamp(double unix_seconds) {
  if (!std::isfinite(unix_seconds)) unix_seconds = 0;
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, unix_seconds, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

std::string auth_header(const Dsn& dsn, double unix_seconds) {
  std::string value = "Sentry sentry_key=" + dsn.public_key +
                      ", sentry_version=" + std::to_string(kProtocolVersion) +
                      ", sentry_timestamp=" + format_timestamp(unix_seconds) +
                      ", sentry_client=" + std::string(kClientName);
  if (dsn.secret_key) value += ", sentry_secret=" + *dsn.secret_key;
  return value;
}

}  // namespace pelio::crash_reporting
