// The test twin's entry: the program's start-up with the test commands, the
// recording opener and WebDriver sessions let in.
#include "lib/run.h"
#include "test_commands.h"

int main(int argc, char** argv) {
  pelio::app::load_dotenv_from_working_dir();
  pelio::app::run(argc, argv, {.register_commands = pelio::register_test_commands,
                                .configure_opener = pelio::record_opened_urls_for_tests,
                                .configure_downloads = pelio::configure_downloads_for_tests,
                                .allow_automation = true});
}
