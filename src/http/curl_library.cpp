#include "http/curl_library.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "errors/fatal.h"
#include "platform/shared_library.h"

namespace ovpolicy::http {
namespace {

std::atomic<const CurlLibrary*> loadedLibrary{nullptr};

errors::Result<const CurlLibrary*> Load() {
  static CurlLibrary lib;
  if (auto err =
          platform::LoadSharedLibrary(OVPOLICY_CURL_LIBRARY, "loading the HTTP library",
                                      {
                                          {"curl_global_init", lib.global_init},
                                          {"curl_free", lib.free},
                                          {"curl_easy_init", lib.easy_init},
                                          {"curl_easy_cleanup", lib.easy_cleanup},
                                          {"curl_easy_reset", lib.easy_reset},
                                          {"curl_easy_setopt", lib.easy_setopt},
                                          {"curl_easy_getinfo", lib.easy_getinfo},
                                          {"curl_easy_strerror", lib.easy_strerror},
                                          {"curl_slist_append", lib.slist_append},
                                          {"curl_slist_free_all", lib.slist_free_all},
                                          {"curl_url", lib.url},
                                          {"curl_url_cleanup", lib.url_cleanup},
                                          {"curl_url_set", lib.url_set},
                                          {"curl_url_get", lib.url_get},
                                          {"curl_multi_init", lib.multi_init},
                                          {"curl_multi_cleanup", lib.multi_cleanup},
                                          {"curl_multi_setopt", lib.multi_setopt},
                                          {"curl_multi_add_handle", lib.multi_add_handle},
                                          {"curl_multi_remove_handle", lib.multi_remove_handle},
                                          {"curl_multi_perform", lib.multi_perform},
                                          {"curl_multi_poll", lib.multi_poll},
                                          {"curl_multi_wakeup", lib.multi_wakeup},
                                          {"curl_multi_info_read", lib.multi_info_read},
                                      })) {
    return *err;
  }
  const CURLcode init = lib.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return errors::Error("loading the HTTP library: initialising it failed with code " +
                         std::to_string(static_cast<int>(init)));
  }
  loadedLibrary.store(&lib, std::memory_order_release);
  return &lib;
}

}  // namespace

errors::Result<const CurlLibrary*> LoadCurl() {
  static std::once_flag once;
  static std::optional<errors::Result<const CurlLibrary*>> loaded;
  std::call_once(once, [] { loaded = Load(); });
  return *loaded;
}

const CurlLibrary& Curl() {
  const CurlLibrary* lib = loadedLibrary.load(std::memory_order_acquire);
  if (lib == nullptr) errors::Fatal("http: libcurl used before it was loaded");
  return *lib;
}

}  // namespace ovpolicy::http
