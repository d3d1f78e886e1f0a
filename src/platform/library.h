// Loading a shared library into the running process, and finding symbols in it.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace orvanta::platform {

// Opens the library with every symbol bound at once, so a library that doesn't fit the running
// program fails here rather than later. The library stays loaded for the life of the process.
// The error ("io") is the loader's own one-line message.
Result<void*> library_open(const std::filesystem::path& file);

// The address of `name` in a library from library_open; "not_found" when it has no such symbol.
Result<void*> library_symbol(void* library, const char* name);

}  // namespace orvanta::platform
