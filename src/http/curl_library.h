// libcurl, loaded on first use: only a run that sends an HTTP request needs it, so no other run
// pays for loading it and the thirty-odd libraries behind it at start-up.
#pragma once

#include <curl/curl.h>

#include "errors/error.h"

// Thread-safety: loaded once under std::call_once; the table is read-only afterwards.
namespace ovpolicy::http {

/// The libcurl functions the client and its connection pool call.
struct CurlLibrary {
  decltype(&::curl_global_init) GlobalInit;
  decltype(&::curl_free) Free;
  decltype(&::curl_easy_init) EasyInit;
  decltype(&::curl_easy_cleanup) EasyCleanup;
  decltype(&::curl_easy_reset) EasyReset;
  decltype(&::curl_easy_setopt) EasySetopt;
  decltype(&::curl_easy_getinfo) EasyGetinfo;
  decltype(&::curl_easy_strerror) EasyStrerror;
  decltype(&::curl_slist_append) SlistAppend;
  decltype(&::curl_slist_free_all) SlistFreeAll;
  decltype(&::curl_url) Url;
  decltype(&::curl_url_cleanup) UrlCleanup;
  decltype(&::curl_url_set) UrlSet;
  decltype(&::curl_url_get) UrlGet;
  decltype(&::curl_multi_init) MultiInit;
  decltype(&::curl_multi_cleanup) MultiCleanup;
  decltype(&::curl_multi_setopt) MultiSetopt;
  decltype(&::curl_multi_add_handle) MultiAddHandle;
  decltype(&::curl_multi_remove_handle) MultiRemoveHandle;
  decltype(&::curl_multi_perform) MultiPerform;
  decltype(&::curl_multi_poll) MultiPoll;
  decltype(&::curl_multi_wakeup) MultiWakeup;
  decltype(&::curl_multi_info_read) MultiInfoRead;
};

/// Loads and initialises libcurl; "loading the HTTP library: ..." when it or a function is
/// missing. The outcome of the first call is kept.
errors::Result<const CurlLibrary*> LoadCurl();

/// The loaded library; only called once `LoadCurl` succeeded (fatal otherwise).
const CurlLibrary& Curl();

}  // namespace ovpolicy::http
