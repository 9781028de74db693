// Books opened from outside while the program runs: the second-launch
// hand-over and the event that tells the interface.
//
//   // the single-instance plug-in, when a second launch forwards its command line:
//   pelio::app::on_second_instance(app, {"pelio", "book.epub"}, "/home/u/Downloads");
//
// The setup hook registers a MainWindow (managed state) once "main" exists,
// so that the hand-over can raise it. on_second_instance may run on any
// thread; raising the window is posted to the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/app/app.h"

namespace pelio::app {

inline constexpr std::string_view kExternalEpubOpenEvent = "external-epub-open";

// Raises the main window: show, unminimise, focus. Runs on the main thread.
struct MainWindow {
  std::function<void()> present;
};

// The EPUB paths named by a second launch's arguments (its program name
// included), normalised, the first of equal paths kept; a relative path is
// taken relative to that launch's working directory.
std::vector<std::string> second_instance_paths(const std::vector<std::string>& arguments,
                                               const std::string& working_dir);

// Raises "main", queues the new paths in ExternalOpenState and, once the
// interface listens, emits "external-epub-open" (no payload).
void on_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& working_dir);

}  // namespace pelio::app
