/*
 * Opens the module file, looks up its one entry symbol and calls it for the table, which is
 * returned only when its version and application version both match this executable's.
 */
#include "shell/window_module.h"

#include "platform/library.h"

namespace orvanta::shell {

Result<const WindowModule*> window_module_load(const std::filesystem::path& file) {
  auto library = TRY(platform::library_open(file));
  auto entry = TRY(platform::library_symbol(library, kWindowModuleEntry));
  auto get = reinterpret_cast<const WindowModule* (*)()>(entry);
  const WindowModule* module = get();
  // The number is compared first, so `app_version` is read only from a table of the expected
  // shape.
  if (!module || module->version != kWindowModuleVersion ||
      std::string_view(module->app_version ? module->app_version : "") != ORVANTA_VERSION)
    return fail("io", file.string() + " belongs to another build of orvanta");
  return module;
}

}  // namespace orvanta::shell
