#include "curl_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace pelio::http::detail {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

template <class F>
bool bind(void* handle, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  if (!slot && missing.empty()) missing = name;
  return slot != nullptr;
}

Result<const CurlLibrary*> load() {
  static CurlLibrary table;
  // Never closed: handles and TLS state live until exit.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Err(std::string("HTTP client: cannot load ") + kSoname + (why ? std::string(": ") + why : ""));
  }
  std::string missing;
  bind(handle, "curl_easy_init", table.easy_init, missing);
  bind(handle, "curl_easy_setopt", table.easy_setopt, missing);
  bind(handle, "curl_easy_getinfo", table.easy_getinfo, missing);
  bind(handle, "curl_easy_perform", table.easy_perform, missing);
  bind(handle, "curl_easy_reset", table.easy_reset, missing);
  bind(handle, "curl_easy_cleanup", table.easy_cleanup, missing);
  bind(handle, "curl_easy_strerror", table.easy_strerror, missing);
  bind(handle, "curl_share_init", table.share_init, missing);
  bind(handle, "curl_share_setopt", table.share_setopt, missing);
  bind(handle, "curl_share_cleanup", table.share_cleanup, missing);
  bind(handle, "curl_slist_append", table.slist_append, missing);
  bind(handle, "curl_slist_free_all", table.slist_free_all, missing);
  decltype(&::curl_global_init) global_init = nullptr;
  bind(handle, "curl_global_init", global_init, missing);
  if (!missing.empty()) return Err(std::string("HTTP client: ") + kSoname + " has no " + missing);
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return Err(std::string("HTTP client: libcurl failed to initialise"));
  }
  return &table;
}

}  // namespace

const Result<const CurlLibrary*>& curl_library() {
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

const CurlLibrary& loaded_curl() {
  const Result<const CurlLibrary*>& loaded = curl_library();
  if (!loaded) std::abort();  // a handle exists only after a successful load
  return **loaded;
}

}  // namespace pelio::http::detail
