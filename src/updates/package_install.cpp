#include "updates/package_install.h"

namespace orvanta::updates {

Status package_install(const std::filesystem::path& package_zip, const std::filesystem::path& install_dir) {
  return fail("update_install", "The update could not be installed. orvanta is unchanged; try again.");
}

}  // namespace orvanta::updates
