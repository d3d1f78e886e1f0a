#include "platform/library.h"

#include <dlfcn.h>

namespace orvanta::platform {

std::expected<void*, std::string> library_open(const std::filesystem::path& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    return std::unexpected(std::string(error ? error : "the library can’t be loaded"));
  }
  return handle;
}

std::expected<void*, std::string> library_symbol(void* library, const char* name) {
  ::dlerror();
  void* address = ::dlsym(library, name);
  if (const char* error = ::dlerror()) return std::unexpected(std::string(error));
  if (!address) return std::unexpected(std::string(name) + " is null");
  return address;
}

}  // namespace orvanta::platform
