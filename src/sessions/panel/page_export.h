// A page view turned into a PNG picture: headless Chromium in a profile of its own, driven over
// its DevTools pipe, with no bridge and no token; only the session's loopback origin may be
// navigated to.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

// The page's logical size and the picture's scale: desktop 1280 × 800 at 2 (2560 × 1600), mobile
// 360 × 640 at 3 (1080 × 1920).
struct ExportViewport {
  int width = 1280;
  int height = 800;
  int scale = 2;
};
// "mobile" picks the mobile viewport; every other value the desktop one.
ExportViewport export_viewport(std::string_view name);

// The ASCII serialisation of a URL's origin: "scheme://host" with the port only when it isn't
// the scheme's default, "null" for an opaque origin; nothing when the text isn't an absolute URL.
std::optional<std::string> url_origin(std::string_view url);

struct PageExportOptions {
  std::filesystem::path chromium = "/usr/bin/chromium";
  std::chrono::milliseconds load_limit{20000};  // from asking for the address to the page's load
  std::chrono::milliseconds settle{1200};       // after the load event, before the capture
};

// Loads `url` at the viewport and answers the PNG bytes. Navigations of the page to any origin
// but `expected_origin` are refused. The browser's process group is ended and reaped and its
// profile folder removed before it answers.
Result<std::string> page_export_png(const std::string& url, const std::string& expected_origin,
                                    const ExportViewport& viewport, const PageExportOptions& options = {});

}  // namespace orvanta
