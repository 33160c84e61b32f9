#include "main/module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "version/version.h"

namespace ovpolicy::main {
namespace {

constexpr std::string_view kLoading = "loading the command module: ";

errors::Error LoaderError() {
  const char* text = ::dlerror();
  return errors::Error(std::string(kLoading) + (text != nullptr ? text : "unknown loader error"));
}

}  // namespace

errors::Result<std::string> ModulePath() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
    const char* why = n < 0 ? std::strerror(errno) : "path too long";
    return errors::Error(std::string(kLoading) + "readlink /proc/self/exe: " + why);
  }
  std::string path(buf, static_cast<std::size_t>(n));
  path.resize(path.rfind('/') + 1);  // the kernel's link text is absolute
  path += kModuleFile;
  return path;
}

errors::Result<const ModuleInterface*> LoadModule(const std::string& path) {
  // RTLD_LOCAL: the module's symbols serve only its own code; RTLD_NOW: a broken module
  // fails here, with the loader's text, rather than in the middle of a command.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return LoaderError();
  const auto* module = static_cast<const ModuleInterface*>(::dlsym(handle, kModuleSymbol));
  if (module == nullptr) {
    errors::Error err = LoaderError();
    ::dlclose(handle);
    return err;
  }
  std::string mismatch;
  if (module->InterfaceVersion != kModuleInterfaceVersion) {
    // The rest of the record may have another shape: only its first field is read.
    mismatch = " has interface " + std::to_string(module->InterfaceVersion) + ", not " +
               std::to_string(kModuleInterfaceVersion);
  } else if (std::string_view(module->ProgramVersion) != version::kVersion) {
    mismatch = " was built for ovpolicy " + std::string(module->ProgramVersion) + ", not " +
               std::string(version::kVersion);
  }
  if (!mismatch.empty()) {
    ::dlclose(handle);
    return errors::Error(std::string(kLoading) + path + mismatch);
  }
  return module;  // never closed: the commands it makes run its code
}

}  // namespace ovpolicy::main
