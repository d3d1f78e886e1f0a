/*
 * Wraps the dynamic loader's calls so that its failures come back as Results.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace orvanta::platform {

Result<void*> library_open(const std::filesystem::path& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    return fail("io", error ? error : "the library can’t be loaded");
  }
  return handle;
}

Result<void*> library_symbol(void* library, const char* name) {
  ::dlerror();
  // A symbol's value may itself be null, so failure is told by dlerror, which had to be cleared
  // first.
  void* address = ::dlsym(library, name);
  if (const char* error = ::dlerror()) return fail("not_found", error);
  if (!address) return fail("not_found", std::string(name) + " is null");
  return address;
}

}  // namespace orvanta::platform
