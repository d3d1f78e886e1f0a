#include "shell/window_module.h"

#include "platform/library.h"

namespace orvanta::shell {

std::expected<const WindowModule*, std::string> window_module_load(const std::filesystem::path& file) {
  auto library = platform::library_open(file);
  if (!library) return std::unexpected(library.error().message);
  auto entry = platform::library_symbol(*library, kWindowModuleEntry);
  if (!entry) return std::unexpected(entry.error().message);
  auto get = reinterpret_cast<const WindowModule* (*)()>(*entry);
  const WindowModule* module = get();
  if (!module || module->version != kWindowModuleVersion ||
      std::string_view(module->app_version ? module->app_version : "") != ORVANTA_VERSION)
    return std::unexpected(file.string() + " belongs to another build of orvanta");
  return module;
}

}  // namespace orvanta::shell
