/*
 * Reads the saved theme from the settings file and pairs the resulting scheme with the two page
 * colours. Every failure on the way, from a missing file to a value of the wrong type, ends in
 * dark, so the caller has no error to handle.
 */
#include "lib/startup_theme.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "framework/base/json.h"

namespace pelio::app {

WindowBackdrop::Scheme saved_theme_scheme(const std::filesystem::path& settings_file) {
  using Scheme = WindowBackdrop::Scheme;
  std::error_code ec;
  const auto size = std::filesystem::file_size(settings_file, ec);
  if (ec || size > kMaxSettingsBytes) return Scheme::dark;
  std::ifstream in(settings_file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stream-buffer iterators leave the stream's flags alone, so this catches a file that did not
  // open.
  if (!in.good() && !in.eof()) return Scheme::dark;
  // The cap applies again to the text actually read, as the file may have changed since it was
  // measured.
  const auto settings = json::parse(text, {.max_bytes = kMaxSettingsBytes, .max_depth = 64, .max_items = 4096});
  if (!settings || !settings->is_object()) return Scheme::dark;
  const auto theme = settings->find("theme");
  if (theme == settings->end() || !theme->is_string()) return Scheme::dark;
  const std::string& value = theme->get_ref<const std::string&>();
  if (value == "light") return Scheme::light;
  if (value == "system") return Scheme::follow_desktop;
  return Scheme::dark;
}

WindowBackdrop startup_backdrop(const std::filesystem::path& settings_file) {
  return WindowBackdrop{.scheme = saved_theme_scheme(settings_file), .light = kLightPageColour, .dark = kDarkPageColour};
}

}  // namespace pelio::app
