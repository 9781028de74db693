// The program's entry: the environment file first, then the start-up, which
// never returns.
#include "lib/run.h"

int main(int argc, char** argv) {
  pelio::app::load_dotenv_from_working_dir();
  pelio::app::run(argc, argv);
}
