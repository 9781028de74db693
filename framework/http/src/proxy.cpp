/*
 * Picks the proxy for a URL from environment variables: the one for the scheme first, then
 * ALL_PROXY, with NO_PROXY handed back unparsed. The one-argument overload supplies the process
 * environment as the lookup.
 */
#include "framework/http/proxy.h"

#include <cstdlib>

namespace pelio::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Upper case wins over lower case; an empty value counts as unset.
std::optional<std::string> either_case(const EnvLookup& getenv, std::string_view upper_name) {
  for (const std::string& name : {std::string(upper_name), lower(upper_name)}) {
    if (auto value = getenv(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view url, const EnvLookup& getenv) {
  // Under CGI a request's Proxy header arrives as HTTP_PROXY, so this variable's mere presence,
  // even empty, turns proxies off.
  if (getenv("REQUEST_METHOD")) return {};
  const auto scheme_end = url.find("://");
  // A URL without "://" gets an empty scheme and can match only ALL_PROXY.
  const std::string scheme = scheme_end == std::string_view::npos ? "" : lower(url.substr(0, scheme_end));

  std::optional<std::string> proxy;
  if (scheme == "http") proxy = either_case(getenv, "HTTP_PROXY");
  if (scheme == "https") proxy = either_case(getenv, "HTTPS_PROXY");
  if (!proxy) proxy = either_case(getenv, "ALL_PROXY");
  if (!proxy) return {};
  return {*proxy, either_case(getenv, "NO_PROXY").value_or("")};
}

ProxyChoice choose_proxy(std::string_view url) {
  return choose_proxy(url, [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace pelio::http
