/*
 * Runs the probe program in its own process, under a virtual display when DISPLAY is unset, and
 * compares the line it prints.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "framework/base/atomic_file.h"

namespace {

namespace fs = std::filesystem;

TEST(ClipboardWindow, WrittenTextIsOnTheClipboard) {
  if (!std::getenv("DISPLAY") && std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no display and no xvfb-run";
  std::string tmpl = (fs::temp_directory_path() / "pelio-clip-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  std::string cmd = std::string("NO_AT_BRIDGE=1 ") + (std::getenv("DISPLAY") ? "" : "xvfb-run -a ") + "timeout 30 '" +
                    PROBE_PATH + "' 'A quote – “with” marks' > '" + (dir / "out").string() + "' 2>/dev/null";
  std::system(cmd.c_str());
  // "200 null" is the reply's status and text; the clipboard content follows the bar. A probe that
  // fails early leaves no such line.
  EXPECT_EQ(pelio::fs::read_all(dir / "out").value_or(""), "200 null|A quote – “with” marks\n");
  fs::remove_all(dir);
}

}  // namespace
