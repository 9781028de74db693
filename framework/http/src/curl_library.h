// libcurl, opened when the first request needs it rather than linked: its
// dependency tree (two TLS stacks, LDAP, SSH, RTMP) cost every launch about
// 15 ms before `main`, and nothing is sent before the window shows.
//
//   const Result<const CurlLibrary*>& curl = curl_library();
//   if (!curl) return Err(curl.error());
//   CURL* easy = (*curl)->easy_init();
#pragma once

#include <curl/curl.h>

#include "framework/base/result.h"

namespace pelio::http::detail {

// The functions the client calls, with libcurl's own signatures.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// Opens and initialises libcurl on the first call, from any thread; every
// later call gives the same table, or the same error.
const Result<const CurlLibrary*>& curl_library();

// For code that holds a libcurl handle, which exists only once the library
// has loaded.
const CurlLibrary& loaded_curl();

}  // namespace pelio::http::detail
