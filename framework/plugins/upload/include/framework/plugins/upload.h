// Plug-in "upload": `download` {url, filePath, headers?, maxBytes?,
// onProgress} fetches an http(s) URL into a file inside the file-system
// scope, reporting progress on the page's channel as {progress,
// progressTotal, total, transferSpeed} (bytes of this piece, bytes so far,
// expected total or 0, bytes per second). The body goes to
// "<filePath>.download" first and replaces the file only when complete, so a
// failed download leaves no half file. A status that is not 2xx fails with
// "Download failed with status <code>". Redirects are followed to http(s)
// addresses only (and from https to https only).
//
// A body larger than the plug-in's cap, or than `maxBytes` when the page
// gives a smaller one, fails with "Download is larger than <n> bytes" as
// soon as the announced length or the bytes received show it.
//
//   app.add_plugin(pelio::plugins::make_upload_plugin(scope, client));
//
// The scope is borrowed; the client is shared. Runs on the blocking pool.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/app/plugin.h"
#include "framework/http/client.h"
#include "framework/permissions.h"

namespace pelio::plugins {

struct UploadOptions {
  // The largest body any download may have: 1 GiB.
  uint64_t max_bytes = uint64_t{1} << 30;
};

std::unique_ptr<Plugin> make_upload_plugin(framework::PathScope& scope, http::Client client, UploadOptions options = {});

}  // namespace pelio::plugins
