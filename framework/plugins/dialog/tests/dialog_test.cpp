/*
 * Runs the probe program in a process of its own, under xvfb-run if DISPLAY is unset, and compares
 * everything it printed with the expected transcript.
 */
#include <gtest/gtest.h>

#include "framework/base/atomic_file.h"
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(DialogWindow, PickedFilesJoinTheScopeAndMessagesAnswerTheirButton) {
  if (!std::getenv("DISPLAY") && std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no display and no xvfb-run";
  std::string tmpl = (fs::temp_directory_path() / "pelio-dialog-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
  fs::path dir = mkdtemp(tmpl.data());
  std::ofstream(dir / "book.epub") << "PK";
  // Output to a file, not a pipe: helpers the toolkit starts (accessibility
  // bus) may keep a pipe open after the probe ends.
  std::string cmd = std::string("NO_AT_BRIDGE=1 ") + (std::getenv("DISPLAY") ? "" : "xvfb-run -a ") + "timeout 60 '" +
                    PROBE_PATH + "' '" + dir.string() + "' > '" + (dir / "out").string() + "' 2>/dev/null";
  // The exit status is not checked: a probe that fails or hits the 60 second limit shows up as
  // missing lines below.
  std::system(cmd.c_str());
  std::string out = pelio::fs::read_all(dir / "out").value_or("");
  const std::string book = (dir / "book.epub").string(), png = (dir / "quote.png").string();
  // The same read gives 400 before the pick and 200 after it, which shows that picking the file
  // widened the scope.
  EXPECT_EQ(out, "before 400\n"
                 "open 200 \"" + book + "\"\n"
                 "after 200 PK\n"
                 "cancel null\n"
                 "save 200 \"" + png + "\"\n"
                 "write 200\n"
                 "message 200 \"Yes\"\n");
  fs::remove_all(dir);
}

}  // namespace
