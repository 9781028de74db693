/*
 * Checks two decisions about the window's background: whether the desktop prefers dark, from a
 * setting, a theme name and an environment value, and which of two colours a scheme then gives.
 */
#include <gtest/gtest.h>

#include "framework/webview/backdrop.h"

namespace pelio::backdrop {
namespace {

// A theme name counts as dark when it ends in "-dark", whatever the case, so Darkly does not. In
// the variable, the part after the colon decides: Adwaita-dark:light is light.
TEST(Backdrop, DesktopPreferenceAsWebKitReadsIt) {
  struct Case {
    bool setting;
    const char* theme;
    const char* env;
    bool dark;
  };
  // Each as a page under WebKitGTK 2.50 reported it.
  const Case cases[] = {
      {false, "Adwaita", nullptr, false},
      {true, "Adwaita", nullptr, true},
      {false, "Adwaita-dark", nullptr, true},
      {false, "Foo-Dark", nullptr, true},
      {false, "Darkly", nullptr, false},
      {false, "Adwaita", "Adwaita:dark", true},
      {false, "Adwaita", "Adwaita-dark", true},
      {false, "Adwaita", "Adwaita-dark:light", false},
      {true, "Adwaita", "Adwaita:light", true},
      {false, "Foo-Dark", "Adwaita", false},  // the variable stands in for the setting
      {false, "", nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_prefers_dark(c.setting, c.theme, c.env), c.dark)
        << c.setting << " " << c.theme << " " << (c.env ? c.env : "(unset)");
}

TEST(Backdrop, ColourOfTheScheme) {
  // A fixed scheme ignores the desktop flag, so the two fixed cases pass the opposite one.
  WindowBackdrop b{.scheme = WindowBackdrop::Scheme::light, .light = 0xf7f5ef, .dark = 0x101210};
  EXPECT_EQ(colour(b, true), 0xf7f5efu);
  b.scheme = WindowBackdrop::Scheme::dark;
  EXPECT_EQ(colour(b, false), 0x101210u);
  b.scheme = WindowBackdrop::Scheme::follow_desktop;
  EXPECT_EQ(colour(b, false), 0xf7f5efu);
  EXPECT_EQ(colour(b, true), 0x101210u);
}

}  // namespace
}  // namespace pelio::backdrop
