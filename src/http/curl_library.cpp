#include "http/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "errors/fatal.h"

namespace ovpolicy::http {
namespace {

std::atomic<const CurlLibrary*> loadedLibrary{nullptr};

template <typename F>
void Resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  if (out == nullptr && missing.empty()) missing = name;
}

errors::Result<const CurlLibrary*> Load() {
  static CurlLibrary lib;
  // RTLD_LOCAL keeps its symbols, and those of the TLS library it brings, out of global lookup.
  void* handle = ::dlopen(OVPOLICY_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return errors::Error(std::string("loading the HTTP library: ") + (why != nullptr ? why : OVPOLICY_CURL_LIBRARY));
  }
  std::string missing;
  Resolve(handle, "curl_global_init", lib.global_init, missing);
  Resolve(handle, "curl_free", lib.free, missing);
  Resolve(handle, "curl_easy_init", lib.easy_init, missing);
  Resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  Resolve(handle, "curl_easy_reset", lib.easy_reset, missing);
  Resolve(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  Resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  Resolve(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  Resolve(handle, "curl_slist_append", lib.slist_append, missing);
  Resolve(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  Resolve(handle, "curl_url", lib.url, missing);
  Resolve(handle, "curl_url_cleanup", lib.url_cleanup, missing);
  Resolve(handle, "curl_url_set", lib.url_set, missing);
  Resolve(handle, "curl_url_get", lib.url_get, missing);
  Resolve(handle, "curl_multi_init", lib.multi_init, missing);
  Resolve(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
  Resolve(handle, "curl_multi_setopt", lib.multi_setopt, missing);
  Resolve(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
  Resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
  Resolve(handle, "curl_multi_perform", lib.multi_perform, missing);
  Resolve(handle, "curl_multi_poll", lib.multi_poll, missing);
  Resolve(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
  Resolve(handle, "curl_multi_info_read", lib.multi_info_read, missing);
  if (!missing.empty()) {
    // The handle stays open: a library without one of these is not used, but never unloaded.
    return errors::Error("loading the HTTP library: " + std::string(OVPOLICY_CURL_LIBRARY) + " has no " + missing);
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
