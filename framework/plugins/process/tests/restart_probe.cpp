// Appends its arguments to the file named by PELIO_PROBE_OUT (one line,
// separated by "|"); on its first run (an empty file) it then restarts
// itself through the process plug-in. With PELIO_PROBE_SWAP_FOLDER set it
// first replaces its own folder with a copy, as an update does.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/base/atomic_file.h"
#include "framework/base/json.h"
#include "framework/plugins/harness.h"
#include "framework/plugins/process.h"

int main(int argc, char** argv) {
  const char* out = std::getenv("PELIO_PROBE_OUT");
  if (!out) return 2;
  auto before = pelio::fs::read_all(out);
  const bool first = !before || before->empty();
  {
    std::ofstream f(out, std::ios::app);
    for (int i = 1; i < argc; ++i) f << argv[i] << (i + 1 < argc ? "|" : "");
    f << "\n";
  }
  if (!first) return 0;
  pelio::testing::PluginHarness h;
  int exit_code = -1;
  if (!h.app.add_plugin(pelio::plugins::make_process_plugin({[&](int code) { exit_code = code; }}))) return 3;
  if (std::getenv("PELIO_PROBE_SWAP_FOLDER")) {
    namespace fsys = std::filesystem;
    const fsys::path program = fsys::read_symlink("/proc/self/exe");
    const fsys::path folder = program.parent_path();
    const fsys::path old = folder.string() + ".old";
    fsys::rename(folder, old);
    fsys::create_directory(folder);
    fsys::copy_file(old / program.filename(), program);
    fsys::remove_all(old);
  }
  auto r = h.call("plugin:process|restart");
  h.main.drain();
  if (r.status != 200) return 4;
  return exit_code == 0 ? 0 : 5;
}
