#include <string>

#include "framework/base/json.h"
#include "framework/webview/desktop.h"

namespace pelio {

// The built page side of the bridge (ui/platform/bridgeScript.ts), embedded
// at build time.
std::string_view bridge_script_text();

std::string init_script(std::string_view invoke_key, std::string_view ipc_base) {
  // The script reads its settings from the enclosing function, so the key
  // never sits where a page script could read it.
  const Json settings = {{"invokeKey", std::string(invoke_key)}, {"base", std::string(ipc_base)}};
  std::string s = "(() => {\nconst PELIO_BRIDGE = " + json::write(settings) + ";\n";
  s += bridge_script_text();
  s += "\n})();\n";
  return s;
}

}  // namespace pelio
