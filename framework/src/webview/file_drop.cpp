#include "framework/webview/file_drop.h"

#include <glib.h>

#include "framework/base/json.h"
#include "framework/base/utf8.h"

namespace pelio {
namespace {

Json position(DropPoint at) { return {{"x", at.x}, {"y", at.y}}; }

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  for (std::string_view line : text::split_lines(uri_list)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string uri(line);
    gchar* host = nullptr;
    // Refuses anything but "file:" and escapes that would hide a "/" or NUL.
    gchar* filename = g_filename_from_uri(uri.c_str(), &host, nullptr);
    if (!filename) continue;
    const bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    if (local && filename[0] == '/') paths.push_back(utf8::lossy(filename));
    g_free(filename);
    g_free(host);
  }
  return paths;
}

bool FileDrop::data(std::string_view uri_list, DropPoint at) {
  auto paths = paths_from_uri_list(uri_list);
  if (paths.empty()) {
    // Not a file drag after all; end one the view may still think it has.
    leave();
    return false;
  }
  const bool entering = !active_;
  active_ = true;
  paths_ = std::move(paths);
  if (entering) emit_(kDragEnterEvent, {{"type", "enter"}, {"paths", paths_}, {"position", position(at)}});
  return true;
}

void FileDrop::motion(DropPoint at) {
  if (active_) emit_(kDragOverEvent, {{"type", "over"}, {"position", position(at)}});
}

void FileDrop::leave() {
  if (!active_) return;
  active_ = false;
  paths_.clear();
  emit_(kDragLeaveEvent, {{"type", "leave"}});
}

bool FileDrop::drop(DropPoint at) {
  if (!active_) return false;
  active_ = false;
  std::vector<std::string> paths = std::move(paths_);
  paths_.clear();
  // The page may read the files as soon as it hears of them.
  if (on_dropped_) on_dropped_(paths);
  emit_(kDragDropEvent, {{"type", "drop"}, {"paths", paths}, {"position", position(at)}});
  return true;
}

}  // namespace pelio
