// Files dragged onto the window from other programs. The shell takes these drags away from the
// web view before WebKit sees them, so the page never gets a browser drop of files (and WebKit
// never opens or navigates to a dropped file); instead the page receives the event
// "window://drag-drop" with the payload
//
//   {"type": "enter"|"over"|"leave"|"drop", "paths": [<local path>…], "position": {"x", "y"}}
//
// `position` is in CSS pixels of the view and is left out of "leave". "over" is sent only when
// the position changed. Drags that start inside the page itself stay with WebKit.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

typedef struct _WebKitWebView WebKitWebView;

namespace orvanta::shell {

inline constexpr std::string_view kDragDropEvent = "window://drag-drop";

// The local paths named by a text/uri-list: file: URIs of this machine only, in their order.
// Comments, other schemes, other hosts, text that isn't a URI and paths that aren't UTF-8 (the
// page couldn't name them back) are skipped.
std::vector<std::string> drag_paths_from_uri_list(std::string_view list);

struct DragPoint {
  double x = 0, y = 0;
  bool operator==(const DragPoint&) const = default;
};

// The payload of one page event.
Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, std::optional<DragPoint> position);

class DragDrop {
 public:
  using Emit = std::function<void(const Json& payload)>;
  // Starts taking file drags of `view`; each event goes to `emit`. Stops when destroyed.
  DragDrop(WebKitWebView* view, Emit emit);
  ~DragDrop();
  DragDrop(const DragDrop&) = delete;
  DragDrop& operator=(const DragDrop&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state;
};

}  // namespace orvanta::shell
