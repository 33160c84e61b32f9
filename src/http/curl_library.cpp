/*
 * Loads libcurl at run time and hands out its functions through one table for the whole process.
 * LoadCurl does the work on its first call and keeps the outcome; Curl gives access to the table
 * and treats use before a successful load as fatal. LoadCurl must therefore have succeeded before
 * anything calls Curl.
 */
#include "http/curl_library.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "errors/fatal.h"
#include "platform/shared_library.h"

namespace ovpolicy::http {
namespace {

// Stays null until the functions are resolved and libcurl is initialised, so a non-null pointer
// means a usable table.
std::atomic<const CurlLibrary*> loadedLibrary{nullptr};

errors::Result<const CurlLibrary*> Load() {
  // Static, because the pointer handed out must stay valid after Load returns.
  static CurlLibrary lib;
  // A result that tests true here is the error, not success.
  if (auto err =
          platform::LoadSharedLibrary(OVPOLICY_CURL_LIBRARY, "loading the HTTP library",
                                      {
                                          {"curl_global_init", lib.GlobalInit},
                                          {"curl_free", lib.Free},
                                          {"curl_easy_init", lib.EasyInit},
                                          {"curl_easy_cleanup", lib.EasyCleanup},
                                          {"curl_easy_reset", lib.EasyReset},
                                          {"curl_easy_setopt", lib.EasySetopt},
                                          {"curl_easy_getinfo", lib.EasyGetinfo},
                                          {"curl_easy_strerror", lib.EasyStrerror},
                                          {"curl_slist_append", lib.SlistAppend},
                                          {"curl_slist_free_all", lib.SlistFreeAll},
                                          {"curl_url", lib.Url},
                                          {"curl_url_cleanup", lib.UrlCleanup},
                                          {"curl_url_set", lib.UrlSet},
                                          {"curl_url_get", lib.UrlGet},
                                          {"curl_multi_init", lib.MultiInit},
                                          {"curl_multi_cleanup", lib.MultiCleanup},
                                          {"curl_multi_setopt", lib.MultiSetopt},
                                          {"curl_multi_add_handle", lib.MultiAddHandle},
                                          {"curl_multi_remove_handle", lib.MultiRemoveHandle},
                                          {"curl_multi_perform", lib.MultiPerform},
                                          {"curl_multi_poll", lib.MultiPoll},
                                          {"curl_multi_wakeup", lib.MultiWakeup},
                                          {"curl_multi_info_read", lib.MultiInfoRead},
                                      })) {
    return *err;
  }
  // Comes before the pointer is published, so no caller of Curl can use libcurl uninitialised. A
  // failure leaves the pointer null.
  const CURLcode init = lib.GlobalInit(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return errors::Error("loading the HTTP library: initialising it failed with code " +
                         std::to_string(static_cast<int>(init)));
  }
  // The release store pairs with the acquire load in Curl: a thread that sees the pointer also
  // sees the filled table.
  loadedLibrary.store(&lib, std::memory_order_release);
  return &lib;
}

}  // namespace

errors::Result<const CurlLibrary*> LoadCurl() {
  static std::once_flag once;
  static std::optional<errors::Result<const CurlLibrary*>> loaded;
  // Concurrent first callers wait here until Load is done. A failure is kept as well, so later
  // calls return the same error without a retry.
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

const CurlLibrary& Curl() {
  const CurlLibrary* lib = loadedLibrary.load(std::memory_order_acquire);
  if (lib == nullptr) errors::Fatal("http: libcurl used before it was loaded");
  return *lib;
}

}  // namespace ovpolicy::http
