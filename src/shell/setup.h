// The one-time setup of the desktop application: the data folder, the provider store, the
// channel token store, the session runtime, the built-in skills folder and the in-session
// command line in the data folder's "bin". It lives where the layers meet: it builds every
// subsystem's runtime object and hands it to the application.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"

namespace orvanta::shell {
class AppHandle;
}

namespace orvanta {

// Fails only when the data folder can't be determined; every other problem is absorbed (and
// logged). Leftover temporary files of interrupted writes in the data folder are swept first.
Status app_setup(shell::AppHandle& app);

// Puts `bin/orvanta` in the data folder as a symbolic link to the running executable, unless it
// already is one. Agents start `orvanta` by bare name from there, which is what makes the
// executable act as the command line. On failure answers the sentence for standard error.
Status session_cli_install(const std::filesystem::path& data_dir, const std::filesystem::path& exe);

// The origin the channel token store uses: the configured one normalised, or as given without
// trailing "/" when it doesn't normalise.
std::string channel_api_origin(const std::string& configured);

// Joins the threads that setup started (at exit).
void join_setup_threads();

}  // namespace orvanta
