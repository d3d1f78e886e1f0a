// What the skills commands ask of the shell's file dialogs (the shell sits above the sessions):
// one `FileChooser` set on the runtime at setup. In the window it shows the toolkit's chooser; in
// browser mode it runs zenity on the desktop orvanta was started from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvanta {

struct FileChoice {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  // Save: the proposed file (a name, or a path); open: where the chooser starts.
  std::optional<std::string> default_path;
  // One file-type filter, e.g. "Zip" with {"zip"}; none when `filter_name` is empty.
  std::string filter_name;
  std::vector<std::string> extensions;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Waits on a blocking-pool thread until the person answers: the chosen file, or nothing when
  // they cancel. `unsupported` when no chooser can be shown here.
  virtual Result<std::optional<std::filesystem::path>> choose(const FileChoice& choice) = 0;
};

}  // namespace orvanta
