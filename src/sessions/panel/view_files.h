// What the page's save sheet takes from the session panel: the file of an image or video view
// (or one image of an image set) as raw bytes, and the address of a page view for its export.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// Files of 1 byte up to this size can be handed over.
constexpr std::uint64_t kViewFileCap = 64ull << 20;

// The file chosen for a view, resolved under the record lock: its canonical path.
struct ViewFileChoice {
  std::filesystem::path file;
};

// Finds the open session and the view, chooses its file (`item` names one image of an image
// set, and only there) and resolves it with the view file rule. Holds the record lock only for
// that; reads nothing.
Result<ViewFileChoice> view_file_choose(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                        std::string_view view_id, std::optional<std::uint64_t> item);

// Reads the chosen file, blocking: opened without waiting on a FIFO, checked to be the very
// regular file that was resolved, and read to at most `cap` + 1 bytes whatever its size said.
Result<std::string> view_file_read(const ViewFileChoice& choice, std::uint64_t cap = kViewFileCap);

// A page view's address and the origin it must stay on.
struct ExportTarget {
  std::string url;     // the session's view base and the file's encoded relative path
  std::string origin;  // the loopback server's "http://127.0.0.1:<port>"; empty when it isn't running
};

// Finds the open session and the page view and builds its address under the record lock.
Result<ExportTarget> view_export_target(const std::shared_ptr<SessionRuntime>& rt, std::string_view session_id,
                                        std::string_view view_id);

}  // namespace orvanta
