// The program's start-up: context, crash reporting, command-line books,
// managed state, plug-ins, commands, the setup hook and the event loop.
//
//   int main(int argc, char** argv) {
//     pelio::app::load_dotenv_from_working_dir();
//     pelio::app::run(argc, argv);
//   }
//
// Runs on the process's main thread, which becomes the GUI thread. Never
// returns: the process ends in the event loop (status 0 when "main" closes),
// in a fatal stop, or with status 1 when there is no display.
#pragma once

namespace pelio {
class App;
namespace plugins {
struct OpenerOptions;
struct UploadOptions;
}
}  // namespace pelio

namespace pelio::app {

// What the test twin of the program adds: commands only tests call, an
// opener that records addresses instead of starting a browser, download
// settings a test may shorten, and WebDriver sessions (the "--automation"
// switch). The program a user runs passes none, so none of them exists in it.
struct TestHooks {
  void (*register_commands)(App& app) = nullptr;
  void (*configure_opener)(plugins::OpenerOptions& options) = nullptr;
  void (*configure_downloads)(plugins::UploadOptions& options) = nullptr;
  bool allow_automation = false;
};

// `.env` of the working directory or a parent; every failure is ignored.
void load_dotenv_from_working_dir();

[[noreturn]] void run(int argc, char** argv, const TestHooks& hooks = {});

}  // namespace pelio::app
