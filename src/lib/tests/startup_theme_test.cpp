/*
 * Checks which colour scheme the window starts with, as read from the page's saved settings file.
 * Each case writes a file into a temporary folder and asks for the scheme; a missing, broken or
 * oversized file gives dark. The last test checks that the backdrop joins that scheme with the two
 * page colours.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/startup_theme.h"

namespace {

using namespace pelio::app;
using Scheme = pelio::WindowBackdrop::Scheme;
namespace stdfs = std::filesystem;

// The process id keeps parallel runs apart, and the destructor removes the folder even when a test
// returns early.
struct TempDir {
  stdfs::path path = stdfs::temp_directory_path() / ("pelio-startup-theme-" + std::to_string(::getpid()));
  TempDir() { stdfs::create_directories(path); }
  ~TempDir() { stdfs::remove_all(path); }
};

TEST(StartupTheme, SchemeOfTheSavedSetting) {
  TempDir dir;
  const auto file = dir.path / "settings.json";
  struct Case {
    std::string text;
    Scheme scheme;
  };
  const Case cases[] = {
      {R"({"sidebarWidth":300,"theme":"light","fontSize":18})", Scheme::light},
      {R"({"theme":"dark"})", Scheme::dark},
      {R"({"theme":"system"})", Scheme::follow_desktop},
      // The page's default when nothing usable was saved.
      {R"({"fontSize":18})", Scheme::dark},
      {R"({"theme":"sepia"})", Scheme::dark},
      {R"({"theme":1})", Scheme::dark},
      {R"(["theme","light"])", Scheme::dark},
      {R"({"theme":"light")", Scheme::dark},
      {"", Scheme::dark},
      // Too large to be a settings file written by the page: not read at all.
      {R"({"theme":"light","pad":")" + std::string(kMaxSettingsBytes, 'x') + "\"}", Scheme::dark},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    // The message is cut to 60 characters because one case is longer than kMaxSettingsBytes.
    EXPECT_EQ(saved_theme_scheme(file), c.scheme) << c.text.substr(0, 60);
  }
  // The name must be free before a folder can take it below.
  stdfs::remove(file);
  EXPECT_EQ(saved_theme_scheme(file), Scheme::dark) << "no file";
  stdfs::create_directory(file);
  EXPECT_EQ(saved_theme_scheme(file), Scheme::dark) << "a folder in its place";
}

TEST(StartupTheme, BackdropCarriesThePageColours) {
  TempDir dir;
  std::ofstream(dir.path / "settings.json") << R"({"theme":"system"})";
  const auto b = startup_backdrop(dir.path / "settings.json");
  EXPECT_EQ(b.scheme, Scheme::follow_desktop);
  EXPECT_EQ(b.light, 0xf7f5efu);
  EXPECT_EQ(b.dark, 0x101210u);
}

}  // namespace
