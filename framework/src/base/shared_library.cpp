/*
 * Loads a shared library at run time and looks up its symbols, keeping the first failure for
 * status to report, so that a caller can do several look-ups and check once at the end.
 */
#include "framework/base/shared_library.h"

#include <dlfcn.h>

namespace pelio {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = "cannot load " + soname_ + (why ? std::string(": ") + why : std::string());
  }
}

void* SharedLibrary::find(const char* name) {
  if (!handle_) return nullptr;
  void* symbol = dlsym(handle_, name);
  if (!symbol && error_.empty()) error_ = soname_ + " has no " + name;
  return symbol;
}

Status SharedLibrary::status() const {
  if (!error_.empty()) return Err(error_);
  return {};
}

}  // namespace pelio
