#include "lib/external_open.h"

#include "framework/plugins/deep_link.h"

#include <algorithm>
#include <filesystem>

#include "commands/file.h"
#include "framework/base/json.h"
#include "lib/epub_path.h"

namespace pelio::app {
namespace {

// "scheme://..." names no relative path: the normaliser keeps such a text as
// given (only "file://" is read as a URL), and joining it to a folder would
// both misplace it and collapse its slashes.
bool looks_like_url(std::string_view text) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text.front())) return false;
  size_t i = 1;
  while (i < text.size() && (alpha(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.'))
    ++i;
  return text.substr(i).starts_with("://");
}

}  // namespace

std::vector<std::string> second_instance_paths(const std::vector<std::string>& arguments,
                                               const std::string& working_dir) {
  std::vector<std::string> paths;
  for (const auto& path : collect_epub_paths(arguments)) {
    std::filesystem::path p(path);
    // The second launch ran elsewhere: its relative paths mean its own folder.
    std::string resolved = p.is_relative() && !working_dir.empty() && !looks_like_url(path)
                               ? (std::filesystem::path(working_dir) / p).lexically_normal().string()
                               : path;
    if (std::find(paths.begin(), paths.end(), resolved) == paths.end()) paths.push_back(std::move(resolved));
  }
  return paths;
}

void on_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& working_dir) {
  deep_link::handle_launch_arguments(app, arguments);
  std::vector<std::string> paths = second_instance_paths(arguments, working_dir);

  if (auto* window = app.state().get<MainWindow>(); window && window->present)
    app.runtime().run_on_main(window->present);

  if (paths.empty()) return;
  auto* state = app.state().get<commands::file::ExternalOpenState>();
  if (!state) return;
  if (state->add_paths(paths)) app.events().emit(std::string(kExternalEpubOpenEvent), Json(nullptr));
}

}  // namespace pelio::app
