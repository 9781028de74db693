#include "crash_reporting/dsn.h"

#include <charconv>
#include <cmath>

namespace pelio::crash_reporting {
namespace {

// Parsed here rather than by libcurl, which the program loads only when it
// first sends something. The grammar is the narrow one a DSN uses:
// scheme://key[:secret]@host[:port]/[prefix/]project, in RFC 3986's
// characters, with nothing the envelope address would have to re-spell.

Err<std::string> not_a_url() { return Err(std::string("crash-report DSN is not a URL")); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Percent-decodes one part of the user information; none when it holds a
// character a URL may not carry there, or a broken escape.
std::optional<std::string> decode_user_part(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return std::nullopt;
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (is_unreserved(c) || is_sub_delim(c)) {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool valid_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (host.size() < 4 || !host.ends_with(']')) return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_hex(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// A path of RFC 3986 characters with no "." or ".." segment.
bool valid_path(std::string_view path) {
  size_t segment_start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string_view segment = path.substr(segment_start, i - segment_start);
      if (segment == "." || segment == "..") return false;
      segment_start = i + 1;
      continue;
    }
    const char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c) && c != ':' && c != '@') {
      return false;
    }
  }
  return true;
}

int default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

Result<Dsn> parse_dsn(std::string_view text) {
  // The DSN holds a key: error texts never repeat it.
  const size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 || !is_alpha(text.front())) return not_a_url();
  for (char c : text.substr(0, scheme_end)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return not_a_url();
  }
  Dsn dsn;
  dsn.scheme = lower(text.substr(0, scheme_end));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return Err("crash-report DSN has the scheme '" + dsn.scheme + "', expected http or https");
  }

  std::string_view rest = text.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));  // a query or fragment has no meaning here
  const size_t authority_end = rest.find('/');
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path = authority_end == std::string_view::npos ? "/" : rest.substr(authority_end);

  std::string_view host_port = authority;
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    const size_t colon = user_info.find(':');
    auto key = decode_user_part(user_info.substr(0, colon));
    if (!key) return not_a_url();
    dsn.public_key = std::move(*key);
    if (colon != std::string_view::npos) {
      auto secret = decode_user_part(user_info.substr(colon + 1));
      if (!secret) return not_a_url();
      if (!secret->empty()) dsn.secret_key = std::move(*secret);
    }
  }

  // The port follows the last ':' outside an IPv6 literal's brackets.
  std::string_view host = host_port;
  std::string_view port;
  const size_t bracket = host_port.rfind(']');
  const size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (!valid_host(host)) return not_a_url();
  dsn.port = default_port(dsn.scheme);
  if (!port.empty()) {
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) return not_a_url();
    dsn.port = value;
  }
  if (!valid_path(path)) return not_a_url();
  if (dsn.public_key.empty()) return Err(std::string("crash-report DSN has no public key"));
  dsn.host = lower(host);
  if (dsn.host.empty()) return Err(std::string("crash-report DSN has no host"));

  const size_t last_slash = path.rfind('/');
  dsn.path = std::string(path.substr(0, last_slash + 1));
  dsn.project_id = std::string(path.substr(last_slash + 1));
  if (dsn.project_id.empty()) return Err(std::string("crash-report DSN has no project id after its last '/'"));
  return dsn;
}

std::string envelope_url(const Dsn& dsn) {
  std::string text = dsn.scheme + "://" + dsn.host;
  if (dsn.port != default_port(dsn.scheme)) text += ":" + std::to_string(dsn.port);
  return text + dsn.path + "api/" + dsn.project_id + "/envelope/";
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
