#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "framework/base/atomic_file.h"
#include "framework/plugins/window_state.h"

namespace {

namespace fs = std::filesystem;
using namespace pelio::plugins;

// Runs the probe with a real window, under xvfb-run when there is no display.
std::string probe(const fs::path& file, const std::string& extra = "") {
  std::string cmd = std::string("NO_AT_BRIDGE=1 ") + (std::getenv("DISPLAY") ? "" : "xvfb-run -a ") + "timeout 30 '" + PROBE_PATH + "' '" +
                    file.string() + "' " + extra + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::array<char, 256> buf{};
  std::string out;
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  pclose(p);
  return out;
}

TEST(WindowStateWindow, SizeAndPositionSurviveARestartAndBadFilesAreIgnored) {
  if (!std::getenv("DISPLAY") && std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no display and no xvfb-run";
  std::string tmpl = (fs::temp_directory_path() / "pelio-ws-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  fs::path file = dir / kWindowStateFile;

  // First run: computed default size, centred; resized and moved, closed.
  std::string first = probe(file, "640 480 100 120");
  EXPECT_NE(first.find("shown 800x600"), std::string::npos) << first;
  EXPECT_NE(first.find("centred=1"), std::string::npos) << first;
  auto saved = parse_window_states(pelio::fs::read_all(file).value_or(""));
  ASSERT_TRUE(saved && saved->count("main")) << pelio::fs::read_all(file).value_or("(none)");
  EXPECT_EQ(saved->at("main").width, 640);
  EXPECT_EQ(saved->at("main").x, 100);

  // Restart: the same size and position.
  EXPECT_EQ(probe(file), "shown 640x480 at 100,120 centred=0\n");

  // A position on no monitor: the size holds, the window is centred.
  std::ofstream(file) << R"({"main":{"width":700,"height":500,"x":90000,"y":90000}})";
  std::string off = probe(file);
  EXPECT_NE(off.find("shown 700x500"), std::string::npos) << off;
  EXPECT_NE(off.find("centred=1"), std::string::npos) << off;

  // A corrupt file: the computed size, and a good file again after closing.
  std::ofstream(file, std::ios::trunc) << "{\"main\": {\"wid";
  std::string corrupt = probe(file);
  EXPECT_NE(corrupt.find("shown 800x600"), std::string::npos) << corrupt;
  auto rewritten = parse_window_states(pelio::fs::read_all(file).value_or(""));
  ASSERT_TRUE(rewritten && rewritten->count("main"));
  EXPECT_EQ(rewritten->at("main").width, 800);
  fs::remove_all(dir);
}

}  // namespace
