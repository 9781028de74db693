// Files dragged onto the window from outside, reported to the page as the
// window's drag-and-drop events. The Desktop feeds one FileDrop from the
// web view's GTK drag signals; tests feed it directly.
//
//   FileDrop drop(emit, [&](const auto& paths) { for (auto& p : paths) scope.allow_path(p); });
//   drop.data("file:///home/u/a.epub\r\n", {10, 20});   // "window://drag-enter"
//   drop.motion({11, 21});                             // "window://drag-over"
//   drop.drop({11, 21});                               // hook, then "window://drag-drop"
//
// Events (positions in logical pixels from the web view's top-left corner):
//   "window://drag-enter" {type:"enter", paths:[...], position:{x, y}}
//   "window://drag-over"  {type:"over", position:{x, y}}
//   "window://drag-drop"  {type:"drop", paths:[...], position:{x, y}}
//   "window://drag-leave" {type:"leave"}
// Only local files count: a drag whose URI list names none is not a file
// drag and is reported not at all.
//
// Main thread only (it follows one drag at a time, as GTK does).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/json_fwd.h"

namespace pelio {

inline constexpr std::string_view kDragEnterEvent = "window://drag-enter";
inline constexpr std::string_view kDragOverEvent = "window://drag-over";
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "window://drag-leave";

struct DropPoint {
  double x = 0;
  double y = 0;
};

// The local file paths of a text/uri-list (RFC 2483): one URI a line,
// "#" lines are comments; "file:" URIs with no host or "localhost" are
// percent-decoded into paths, everything else is skipped. Paths that are not
// valid UTF-8 have their bad bytes replaced by U+FFFD.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

class FileDrop {
 public:
  using Emit = std::function<void(std::string_view event, const Json& payload)>;
  // Runs with the dropped paths just before the drop event goes out.
  using Dropped = std::function<void(const std::vector<std::string>& paths)>;

  FileDrop(Emit emit, Dropped on_dropped) : emit_(std::move(emit)), on_dropped_(std::move(on_dropped)) {}

  // The drag's URI list has arrived. Starts a file drag (enter) when it
  // names local files; false when it names none.
  bool data(std::string_view uri_list, DropPoint at);
  // The pointer moved within the view during a file drag.
  void motion(DropPoint at);
  // The drag left the view or was cancelled.
  void leave();
  // The files were dropped; false when no file drag is in progress.
  bool drop(DropPoint at);

  bool active() const { return active_; }

 private:
  Emit emit_;
  Dropped on_dropped_;
  bool active_ = false;
  std::vector<std::string> paths_;
};

}  // namespace pelio
