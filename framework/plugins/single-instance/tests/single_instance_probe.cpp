// Test helper: a process that claims the single instance under the
// identifier given as its first argument and prints "primary" once it runs
// as the first instance, then one JSON line per launch handed to it. With
// PROBE_QUIT=1 it ends right after claiming; otherwise after 30 s at most.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/app/app.h"
#include "framework/base/json.h"
#include "framework/plugins/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pelio::GlibMainThread main_thread;
  pelio::App app(main_thread, 1);
  std::vector<std::string> args = {argv[0]};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  GMainLoop* loop = g_main_loop_new(nullptr, false);
  auto status = app.add_plugin(pelio::make_single_instance_plugin(
      argv[1], args, [](pelio::App&, std::vector<std::string> got, std::string cwd) {
        std::string line = pelio::json::write(pelio::Json{{"args", got}, {"cwd", cwd}});
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }));
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 3;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  const char* quit = std::getenv("PROBE_QUIT");
  if (quit && std::string(quit) == "1") return 0;
  g_timeout_add_seconds(30, [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  return 0;
}
