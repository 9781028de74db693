#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "framework/base/atomic_file.h"
#include "framework/plugins/process.h"

namespace {

namespace fs = std::filesystem;

// The probe's file once both runs wrote their line, or what it holds after 5 s.
std::string two_runs(const fs::path& out) {
  std::string runs;
  for (int i = 0; i < 500; ++i) {
    runs = pelio::fs::read_all(out).value_or("");
    if (std::count(runs.begin(), runs.end(), '\n') >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return runs;
}

TEST(Process, RestartStartsTheSameProgramWithTheSameArguments) {
  std::string tmpl = (fs::temp_directory_path() / "pelio-process-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  fs::path out = dir / "runs";
  std::string command = std::string("PELIO_PROBE_OUT='") + out.string() + "' '" + PROBE_PATH +
                        "' 'two words' --flag '' 'x;y'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string runs = two_runs(out);
  EXPECT_EQ(runs, "two words|--flag||x;y\ntwo words|--flag||x;y\n");
  fs::remove_all(dir);
}

// An update swaps the program's folder before the restart: the program that
// starts is the one now at the path this one started from.
TEST(Process, RestartAfterTheFolderWasReplacedStartsTheNewCopy) {
  std::string tmpl = (fs::temp_directory_path() / "pelio-process-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  fs::create_directory(dir / "app");
  fs::copy_file(PROBE_PATH, dir / "app" / "probe");
  fs::path out = dir / "runs";
  std::string command = "PELIO_PROBE_SWAP_FOLDER=1 PELIO_PROBE_OUT='" + out.string() + "' '" + (dir / "app" / "probe").string() + "' again";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string runs = two_runs(out);
  EXPECT_EQ(runs, "again\nagain\n");
  fs::remove_all(dir);
}

TEST(Process, OwnCommandLineIsThisProcesses) {
  auto argv = pelio::plugins::own_command_line();
  ASSERT_TRUE(argv);
  EXPECT_NE(argv->front().find("framework_plugin_process_tests"), std::string::npos);
}

}  // namespace
