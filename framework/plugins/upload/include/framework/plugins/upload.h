// Plug-in "upload": `download` {url, filePath, headers?, onProgress} fetches
// a URL into a file inside the file-system scope, reporting progress on the
// page's channel as {progress, progressTotal, total, transferSpeed} (bytes
// of this piece, bytes so far, expected total or 0, bytes per second). The
// body goes to "<filePath>.download" first and replaces the file only when
// complete, so a failed download leaves no half file. A status that is not
// 2xx fails with "Download failed with status <code>".
//
//   app.add_plugin(pelio::plugins::make_upload_plugin(scope, client));
//
// The scope is borrowed; the client is shared. Runs on the blocking pool.
#pragma once

#include <memory>

#include "framework/app/plugin.h"
#include "framework/http/client.h"
#include "framework/permissions.h"

namespace pelio::plugins {

std::unique_ptr<Plugin> make_upload_plugin(framework::PathScope& scope, http::Client client);

}  // namespace pelio::plugins
