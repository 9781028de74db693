// The ipc:// scheme of the web context: reads each request of the page (its
// body without blocking the loop), hands it to the Bridge (bridge.h) and
// finishes it with the Bridge's answer.
//
// Byte replies of 64 KiB and more to the main view travel beside their fetch
// reply, under an id, and the reply itself is empty with the type
// "application/x-pelio-bytes; id=<n>"; the page's invoke still resolves to
// an ArrayBuffer. WebKit would otherwise read the reply 8 KB per loop pass.
// The bytes go through the web-process extension (web_extension.h) once the
// current web process has announced it, else as base64 in one script call.
//
//   IpcScheme ipc(app, "app://localhost", "ipc://localhost/", "main");
//   ipc.register_on(context);   // the scheme, and the extension when it ships
//   ... build the view ...
//   ipc.serve_main_view(view);
//
// Main thread only; it must outlive the web context.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "framework/app/app.h"
#include "framework/ipc/bridge.h"

namespace pelio {

class IpcScheme {
 public:
  IpcScheme(App& app, std::string app_origin, std::string ipc_base, std::string window_label);
  IpcScheme(const IpcScheme&) = delete;
  IpcScheme& operator=(const IpcScheme&) = delete;

  const std::string& invoke_key() const { return bridge_.invoke_key(); }

  // Registers the scheme on the context and points the context at the
  // web-process extension when its folder lies beside the executable.
  void register_on(WebKitWebContext* context);
  // Only this view's calls count as the main view's; its web processes
  // announce their extension to this scheme.
  void serve_main_view(WebKitWebView* view);

 private:
  struct Pending;

  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  static void dispatch(Pending* pending);
  void send_side_reply(IpcResponse& res);
  bool send_through_extension(uint32_t id, const std::vector<uint8_t>& body);
  void send_through_script(uint32_t id, const std::vector<uint8_t>& body);

  Bridge bridge_;
  std::string app_origin_;
  std::string window_label_;
  WebKitWebView* view_ = nullptr;
  uint32_t next_side_reply_ = 0;
  // The current web process runs our extension: it said so since it started.
  bool extension_ready_ = false;
  bool extension_failed_logged_ = false;
};

}  // namespace pelio
