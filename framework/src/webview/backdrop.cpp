/*
 * Picks a light or dark background colour and applies it to both the web view and the window
 * around it. A fixed scheme settles the choice; when the desktop is followed, paint reads the GTK
 * settings and GTK_THEME, and desktop_prefers_dark turns them into the answer that colour uses.
 */
#include "backdrop_paint.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelio::backdrop {
namespace {

bool ends_with_dark(std::string_view name) {
  constexpr std::string_view suffix = "-dark";
  if (name.size() < suffix.size()) return false;
  name = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != suffix[i]) return false;
  return true;
}

// Ignores the top byte and is always opaque: 0xff8000 gives red 1.0, green 128/255 and blue 0.
GdkRGBA rgba(uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

}  // namespace

bool desktop_prefers_dark(bool prefer_dark_setting, std::string_view theme_name, const char* gtk_theme_env) {
  if (prefer_dark_setting) return true;
  if (!gtk_theme_env || !*gtk_theme_env) return ends_with_dark(theme_name);
  // GTK_THEME stands in for the theme setting: its variant decides, else its name.
  std::string_view env(gtk_theme_env);
  // "Foo:dark" is dark, but "Foo-dark:light" is not: after a colon the name no longer counts, and
  // the variant must match in exact case.
  if (auto colon = env.find(':'); colon != std::string_view::npos) return env.substr(colon + 1) == "dark";
  return ends_with_dark(env);
}

uint32_t colour(const WindowBackdrop& b, bool prefers_dark) {
  switch (b.scheme) {
    case WindowBackdrop::Scheme::light:
      return b.light;
    case WindowBackdrop::Scheme::dark:
      return b.dark;
    case WindowBackdrop::Scheme::follow_desktop:
      break;
  }
  return prefers_dark ? b.dark : b.light;
}

void paint(GtkWidget* window, WebKitWebView* view, const WindowBackdrop& b) {
  bool prefers_dark = false;
  if (b.scheme == WindowBackdrop::Scheme::follow_desktop) {
    gboolean setting = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands back a copy of the theme name, freed only after desktop_prefers_dark has
    // finished viewing it.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &setting, "gtk-theme-name", &theme,
                 nullptr);
    prefers_dark = desktop_prefers_dark(setting, theme ? theme : "", std::getenv("GTK_THEME"));
    g_free(theme);
  }
  const uint32_t rgb = colour(b, prefers_dark);
  // The view paints this where the page has not drawn (all of it, until the
  // first frame); the window, where the view has not drawn at all.
  const GdkRGBA c = rgba(rgb);
  webkit_web_view_set_background_color(view, &c);
  char css[64];
  // The mask keeps the colour to six hex digits, so the text is 37 characters and fits the buffer.
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", static_cast<unsigned>(rgb & 0xffffff));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so the provider outlives this one.
  g_object_unref(provider);
}

}  // namespace pelio::backdrop
