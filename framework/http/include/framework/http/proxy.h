// Which proxy a request takes, from the standard variables HTTP_PROXY,
// HTTPS_PROXY, ALL_PROXY and NO_PROXY (upper case first, then lower case).
// When REQUEST_METHOD is set (the process runs as a CGI script, where
// HTTP_PROXY may come from a request header) no proxy is used at all.
//
// Pure functions of the given environment; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelio::http {

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts that bypass the proxy, curl's list syntax
  bool operator==(const ProxyChoice&) const = default;
};

// `getenv` answers a variable's value or none; the default reads the process
// environment.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

ProxyChoice choose_proxy(std::string_view url, const EnvLookup& getenv);
ProxyChoice choose_proxy(std::string_view url);

}  // namespace pelio::http
