// Checks an update package against its minisign signature before anything of it is used.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace orvanta::updates {

// `signature_b64` is the manifest's `signature`: the Base64 of a .minisig file's text;
// `public_key_b64` the Base64 text of a minisign public-key file. The file is read in pieces,
// so its size doesn't matter to memory. Every refusal's message contains "signature".
Status minisign_verify_file(const std::filesystem::path& file, std::string_view signature_b64,
                            std::string_view public_key_b64);

}  // namespace orvanta::updates
