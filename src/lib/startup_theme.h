// The window's first colour: the page's background in the theme the user
// chose, which the page keeps in the store file settings.json under "theme"
// ("light", "dark" or "system", like my computer). Read once at start, before
// the window opens, so that nothing flashes light before a dark page.
//
//   desktop_config.backdrop = startup_backdrop(data_dir / "settings.json");
//
// Any thread; reads at most kMaxSettingsBytes of the file.
#pragma once

#include <cstddef>
#include <filesystem>

#include "framework/webview/backdrop.h"

namespace pelio::app {

// The page's background (--bg) in its light and dark themes.
inline constexpr uint32_t kLightPageColour = 0xf7f5ef;
inline constexpr uint32_t kDarkPageColour = 0x101210;
inline constexpr std::size_t kMaxSettingsBytes = 256 * 1024;

// The scheme of the saved theme; the page's default, dark, when the file,
// the key or a known value is missing, or the file is larger than the cap.
WindowBackdrop::Scheme saved_theme_scheme(const std::filesystem::path& settings_file);

WindowBackdrop startup_backdrop(const std::filesystem::path& settings_file);

}  // namespace pelio::app
