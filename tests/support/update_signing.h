// A minisign key pair made for a test by Debian's `minisign` (no password), and signatures of
// files with it, as the update service publishes them: the Base64 of the public-key file and of
// each .minisig file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/base64.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace orvanta::testing {

class SigningKey {
 public:
  SigningKey() {
    auto run = run_program("/usr/bin/minisign", {"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()},
                           {}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
  }
  // The public key as the update settings carry it.
  std::string public_key_b64() const { return base64_encode(read_all(pub())); }
  // The signature of `file` as a manifest carries it; `legacy` signs the bytes themselves (-l)
  // rather than their digest.
  std::string sign(const std::filesystem::path& file, bool legacy = false) const {
    std::filesystem::path sig = dir.path() / "last.minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec().string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) argv.push_back("-l");
    auto run = run_program("/usr/bin/minisign", argv, {}, dir.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return base64_encode(read_all(sig));
  }

 private:
  std::filesystem::path pub() const { return dir.path() / "key.pub"; }
  std::filesystem::path sec() const { return dir.path() / "key.sec"; }
  TempDir dir;
};

}  // namespace orvanta::testing
