// What the program and its web-process extension (framework/src/webext/)
// agree on. The extension, "webkit-extensions/libpeliowebext.so" beside the
// executable, hands large byte replies to the page as ArrayBuffers over
// shared memory instead of base64 text in a script call.
//
// Program → page: message kBytesMessage, parameters (u id), one memfd made
// by sealed_bytes::seal in its fd list. The extension calls
// window.__PELIO_IPC__.bytes(id, buffer) in the top frame's main world, only
// while that frame shows the app origin.
// Page → program: kReadyMessage once the extension is listening on a page,
// so the program knows that the current web process has it.
//
// The web context passes the app origin to the extension as its
// initialisation data (a string); without it the extension stays idle.
//
// Constants only; any thread.
#pragma once

#include <cstddef>

namespace pelio::web_extension {

inline constexpr const char* kBytesMessage = "pelio-bytes";
inline constexpr const char* kReadyMessage = "pelio-extension-ready";

// The most a byte reply may carry on either way to the page.
inline constexpr size_t kMaxBytes = size_t{256} << 20;

// The extension's folder beside the executable.
inline constexpr const char* kDirectoryName = "webkit-extensions";

}  // namespace pelio::web_extension
