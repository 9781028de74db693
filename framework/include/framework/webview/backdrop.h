// What the window shows before the page paints its first frame. GTK fills a
// new window with its theme's grey and WebKit an empty view with white, so a
// program whose page is dark flashes light for as long as the web process
// takes to start. With a backdrop the window and the view start in the
// page's own background colour instead.
//
//   DesktopConfig c;
//   c.backdrop = WindowBackdrop{.scheme = WindowBackdrop::Scheme::dark, .light = 0xf7f5ef, .dark = 0x101210};
//
// Main thread only (paint_backdrop); the rest is pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelio {

struct WindowBackdrop {
  // `follow_desktop`: the colour of the scheme the desktop prefers, which is
  // the one the page's "(prefers-color-scheme: dark)" reports.
  enum class Scheme { light, dark, follow_desktop };
  Scheme scheme = Scheme::follow_desktop;
  uint32_t light = 0xffffff;  // 0xRRGGBB
  uint32_t dark = 0x000000;
};

namespace backdrop {

// The desktop prefers dark, as WebKitGTK reads it from GTK 3: the setting
// gtk-application-prefer-dark-theme, or else the theme: the GTK_THEME
// variable (null when unset) when set, with its variant ("Adwaita:dark") or
// else its name, otherwise the theme setting's name; a name ending in
// "-dark" (any case) is dark.
bool desktop_prefers_dark(bool prefer_dark_setting, std::string_view theme_name, const char* gtk_theme_env);

// The colour to start with.
uint32_t colour(const WindowBackdrop& backdrop, bool desktop_prefers_dark);

}  // namespace backdrop
}  // namespace pelio
