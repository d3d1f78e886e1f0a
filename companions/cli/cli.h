// orvanta-cli's shared vocabulary: what a command is given (the parsed words, the environment,
// the connection to the backend service) and what it answers (data and a line of text, or an
// error object), and the printers of that answer.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvanta::cli {

using Env = std::map<std::string, std::string>;

// A success: the data of the JSON answer line and the text printed instead in text output.
struct Done {
  Json data;
  std::string text;
};

// An error object {code, details, message, status}; status null when no server answered.
using Outcome = std::expected<Done, Json>;

Json cli_error(std::string code, std::string message, Json details = nullptr, Json status = nullptr);
inline std::unexpected<Json> refused(std::string code, std::string message, Json details = nullptr,
                                     Json status = nullptr) {
  return std::unexpected(cli_error(std::move(code), std::move(message), std::move(details), std::move(status)));
}
inline std::unexpected<Json> usage(std::string message) { return refused("usage", std::move(message)); }

// What the process prints and how it ends.
struct Printed {
  std::string out;
  std::string err;
  int exit_code = 0;
};

// One compact line, keys in ascending byte order; text that isn't UTF-8 is written with
// replacement characters rather than failing.
std::string json_line(const Json& value);

// {"data":…,"ok":true} in JSON output, else the text.
Printed print_done(bool json, const Done& done);
// {"error":…,"ok":false} in JSON output, else "error: <code>: <message>" and the field issues on
// standard error; the exit code from the error's class either way.
Printed print_error(bool json, const Json& error);

// The parsed command line.
struct Words {
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> values;  // every given value, in order
  std::set<std::string> flags;
  bool help = false;
  bool json = false;

  // The last value of an option, or none.
  std::optional<std::string> value(const std::string& name) const;
  const std::vector<std::string>& all(const std::string& name) const;
  bool flag(const std::string& name) const { return flags.contains(name); }
};

}  // namespace orvanta::cli
