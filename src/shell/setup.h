// The one-time setup of the desktop application: the data folder, the provider store, the
// channel token store, the session runtime, the built-in skills folder and the in-session
// command line in the data folder's "bin".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace orvanta::shell {
class AppHandle;
}

namespace orvanta {

// Fails only when the data folder can't be determined; every other problem is absorbed.
std::expected<void, std::string> app_setup(shell::AppHandle& app);

// Puts `bin/orvanta` in the data folder as a symbolic link to the running executable, unless it
// already is one. Agents start `orvanta` by bare name from there, which is what makes the
// executable act as the command line. On failure answers the sentence for standard error.
std::expected<void, std::string> session_cli_install(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& exe);

// The origin the channel token store uses: the configured one normalised, or as given without
// trailing "/" when it doesn't normalise.
std::string channel_api_origin(const std::string& configured);

// Joins the threads that setup started (at exit).
void join_setup_threads();

}  // namespace orvanta
