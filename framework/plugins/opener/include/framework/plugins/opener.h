// Plug-in "opener": `open_url` {url} hands an address that the URL scope
// allows to the desktop's default handler; any other address is refused
// with "Not allowed to open url <url>".
//
//   app.add_plugin(pelio::plugins::make_opener_plugin({"mailto:*", "tel:*", "http://*", "https://*"}));
//
// The handler is started as a program with the address as one argument
// (`xdg-open <url>` by default), never through a shell, so nothing in the
// address is interpreted. The launcher is a setting so that tests can record
// what would be opened; a test program can also take the address in-process
// (`record`) so that no browser starts at all. Runs on the blocking pool.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/plugin.h"

namespace pelio::plugins {

struct OpenerOptions {
  std::vector<std::string> allow;                     // URL scope patterns
  std::vector<std::string> launcher = {"xdg-open"};   // the URL is added as the last argument
  // Test programs only: an allowed address goes here instead of to the
  // launcher. Called on the blocking pool. The program a user runs never sets it.
  std::function<void(const std::string& url)> record;
};

std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options);

}  // namespace pelio::plugins
