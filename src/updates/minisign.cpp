#include "updates/minisign.h"

namespace orvanta::updates {

Status minisign_verify_file(const std::filesystem::path& file, std::string_view signature_b64,
                            std::string_view public_key_b64) {
  return fail("update_signature", "The update's signature could not be checked yet.");
}

}  // namespace orvanta::updates
