// libcurl, loaded on first use: only a run that sends an HTTP request needs it, so no other run
// pays for loading it and the thirty-odd libraries behind it at start-up.
#pragma once

#include <curl/curl.h>

#include "errors/error.h"

// Thread-safety: loaded once under std::call_once; the table is read-only afterwards.
namespace ovpolicy::http {

/// The libcurl functions the client and its connection pool call.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
};

/// Loads and initialises libcurl; "loading the HTTP library: ..." when it or a function is
/// missing. The outcome of the first call is kept.
errors::Result<const CurlLibrary*> LoadCurl();

/// The loaded library; only called once `LoadCurl` succeeded (fatal otherwise).
const CurlLibrary& Curl();

}  // namespace ovpolicy::http
