// Calls plug-in commands the way the page does, through the bridge, with a
// main thread that the test drains itself (no window, no GLib loop).
//
//   pelio::testing::PluginHarness h;
//   ASSERT_TRUE(h.app.add_plugin(make_os_plugin()));
//   auto r = h.call("plugin:os|platform");   // r.status 200, r.text "\"linux\""
//
// Test-only; one thread drives it.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app/app.h"
#include "framework/base/json.h"
#include "framework/ipc/bridge.h"

namespace pelio::testing {

struct CallResult {
  int status = 0;
  std::string text;  // the body as text (JSON, or raw bytes)
  std::string content_type;
  Result<Json> json() const { return pelio::json::parse(text); }
};

struct PluginHarness {
  ManualMainThread main;
  App app{main, 2};
  Bridge bridge{app, "test-key"};

  CallResult call(const std::string& command, const Json& args = Json::object()) {
    return send(command, pelio::json::write(args), "application/json");
  }
  CallResult call_bytes(const std::string& command, std::string bytes,
                        std::map<std::string, std::string> extra_headers = {}) {
    return send(command, std::move(bytes), "application/octet-stream", std::move(extra_headers));
  }

  CallResult send(const std::string& command, std::string body, const std::string& type,
                  std::map<std::string, std::string> extra_headers = {}) {
    IpcRequest r;
    r.method = "POST";
    std::string encoded;
    for (unsigned char c : command) {
      if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
        encoded.push_back(static_cast<char>(c));
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += buf;
      }
    }
    r.uri = "ipc://localhost/" + encoded;
    r.headers = {{"origin", "app://localhost"}, {"pelio-invoke-key", "test-key"}, {"content-type", type}};
    for (auto& [k, v] : extra_headers) r.headers[k] = v;
    r.body.assign(body.begin(), body.end());
    r.from_main_view = true;
    std::optional<IpcResponse> got;
    bridge.handle(std::move(r), [&](IpcResponse res) { got = std::move(res); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!got && std::chrono::steady_clock::now() < deadline) {
      main.drain();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    CallResult out;
    if (!got) return out;
    out.status = got->status;
    out.text.assign(got->body.begin(), got->body.end());
    out.content_type = got->content_type;
    return out;
  }
};

}  // namespace pelio::testing
