/*
 * Resolves libcurl's functions from the shared object at run time into one static table, and
 * initialises the library before handing the table out. curl_library() keeps the outcome of
 * load(), success or error, and loaded_curl() reads that same outcome and insists on success.
 */
#include "curl_library.h"

#include "framework/base/log.h"
#include "framework/base/shared_library.h"

namespace pelio::http::detail {
namespace {

Result<const CurlLibrary*> load() {
  static CurlLibrary table;
  SharedLibrary library("libcurl.so.4");
  library.bind("curl_easy_init", table.easy_init);
  library.bind("curl_easy_setopt", table.easy_setopt);
  library.bind("curl_easy_getinfo", table.easy_getinfo);
  library.bind("curl_easy_perform", table.easy_perform);
  library.bind("curl_easy_reset", table.easy_reset);
  library.bind("curl_easy_cleanup", table.easy_cleanup);
  library.bind("curl_easy_strerror", table.easy_strerror);
  library.bind("curl_share_init", table.share_init);
  library.bind("curl_share_setopt", table.share_setopt);
  library.bind("curl_share_cleanup", table.share_cleanup);
  library.bind("curl_slist_append", table.slist_append);
  library.bind("curl_slist_free_all", table.slist_free_all);
  library.bind("curl_url", table.url);
  library.bind("curl_url_set", table.url_set);
  library.bind("curl_url_get", table.url_get);
  library.bind("curl_url_cleanup", table.url_cleanup);
  library.bind("curl_free", table.free);
  decltype(&::curl_global_init) global_init = nullptr;
  library.bind("curl_global_init", global_init);
  // global_init starts as null, so this check has to come before the call below.
  if (Status ready = library.status(); !ready) return Err("HTTP client: " + ready.error());
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return Err(std::string("HTTP client: libcurl failed to initialise"));
  }
  return &table;
}

}  // namespace

const Result<const CurlLibrary*>& curl_library() {
  // Threads that arrive during load() wait for this static, which also covers the writes to the
  // table and global_init.
  static const Result<const CurlLibrary*> loaded = load();
  return loaded;
}

const CurlLibrary& loaded_curl() {
  const Result<const CurlLibrary*>& loaded = curl_library();
  PELIO_CHECK(loaded, "libcurl handle without the library");
  // The first star opens the Result, the second follows the table pointer.
  return **loaded;
}

}  // namespace pelio::http::detail
