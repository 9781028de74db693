// Lets the web process's GStreamer find the program's compatibility plug-in
// (framework/src/media/autovideoflip_compat.cpp), which supplies elements that
// WebKitGTK's media recorder needs and Debian 12's GStreamer 1.22 lacks.
//
//   pelio::media_compat::extend_plugin_path();   // before the first web view
//
// The plug-in lives in "gstreamer-1.0" beside the executable. GStreamer reads
// GST_PLUGIN_PATH_1_0 when it is set and GST_PLUGIN_PATH otherwise; the
// directory is added at the end of the one in use, so a user's own plug-ins
// keep their place. Web processes inherit the environment when WebKit starts
// them.
//
// `extend_plugin_path` changes the process environment: call it on the main
// thread before other threads read the environment. The rest is pure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace pelio::media_compat {

struct EnvChange {
  std::string name;
  std::string value;
};

// The variable to set so that GStreamer also searches `dir`, given the current
// values of GST_PLUGIN_PATH_1_0 and GST_PLUGIN_PATH (null when unset); none
// when `dir` is listed already.
std::optional<EnvChange> plugin_path_change(const char* path_1_0, const char* path, const std::string& dir);

// "<directory of exe>/gstreamer-1.0".
std::filesystem::path plugin_dir(const std::filesystem::path& exe);

// Applies plugin_path_change for this program's own plug-in directory, when
// that directory exists.
void extend_plugin_path();

}  // namespace pelio::media_compat
