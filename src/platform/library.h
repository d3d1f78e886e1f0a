// Loading a shared library into the running process, and finding symbols in it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvanta::platform {

// Opens the library with every symbol bound at once, so a library that doesn't fit the running
// program fails here rather than later. The library stays loaded for the life of the process.
// The error is the loader's own one-line message.
std::expected<void*, std::string> library_open(const std::filesystem::path& file);

// The address of `name` in a library from library_open; an error when it has no such symbol.
std::expected<void*, std::string> library_symbol(void* library, const char* name);

}  // namespace orvanta::platform
