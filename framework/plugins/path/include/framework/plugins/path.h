// Plug-in "path": path text helpers for the page (`basename` {path, ext?},
// `dirname`, `extname`, `is_absolute`, `normalize` {path}, `join`,
// `resolve` {paths}) and `resolve_directory` {directory, path?} for the
// numbered base folders. Pure text work except `resolve` (the working
// folder) and `resolve_directory` (the folders given at start-up).
//
//   app.add_plugin(pelio::plugins::make_path_plugin(BaseDirs::from_environment("com.pelioapp")));
#pragma once

#include <memory>

#include "framework/app/plugin.h"
#include "framework/plugins/base_dirs.h"

namespace pelio::plugins {
std::unique_ptr<Plugin> make_path_plugin(BaseDirs dirs);
}
