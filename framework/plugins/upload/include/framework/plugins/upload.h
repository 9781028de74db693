// Plug-in "upload": `download` {url, filePath, headers?, maxBytes?,
// expectedBytes?, sha256?, onProgress} fetches an http(s) URL into a file inside the file-system
// scope, reporting progress on the page's channel as {progress,
// progressTotal, total, transferSpeed} (bytes since the last message, bytes
// so far, expected total or 0, bytes per second), at most ten times a second
// and always for the last bytes. The body goes to
// "<filePath>.download" first and replaces the file only when complete, so a
// failed download leaves no half file. A status that is not 2xx fails with
// "Download failed with status <code>". Redirects are followed to http(s)
// addresses only, under the HTTP client's rule and the plug-in's
// `redirect_check`.
//
// A body larger than the plug-in's cap, or than `maxBytes` when the page
// gives a smaller one, fails with "Download is larger than <n> bytes" as
// soon as the announced length or the bytes received show it. Given
// `expectedBytes`, a body of another length fails ("Download has <n> bytes,
// but <m> were expected"); given `sha256` (hex), a body with another digest
// fails ("Download does not match its SHA-256 digest"), both before the file
// takes its name. A download that makes no progress for the stall time
// fails with the client's text ("<host> made no progress for 60 seconds").
//
//   app.add_plugin(pelio::plugins::make_upload_plugin(scope, client));
//
// The scope is borrowed; the client is shared. Runs on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/app/plugin.h"
#include "framework/http/client.h"
#include "framework/permissions.h"

namespace pelio::plugins {

struct UploadOptions {
  // The largest body any download may have: 1 GiB.
  uint64_t max_bytes = uint64_t{1} << 30;
  // Fewer than http::kStallBytes within this time stop a download.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  // Sees each redirect's target after the client's own rule.
  http::RedirectCheck redirect_check{};
};

std::unique_ptr<Plugin> make_upload_plugin(framework::PathScope& scope, http::Client client, UploadOptions options = {});

}  // namespace pelio::plugins
