// The page carried inside the executable: one brotli stream per file of the page's build,
// looked up by exact key ("/index.html", "/assets/...").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::shell {

struct EmbeddedFile {
  const char* key;
  const unsigned char* data;  // brotli stream
  std::size_t size;
  std::size_t original_size;
};

// Generated at build time from frontend/dist (tools/embed_page); ends with an empty entry.
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

// A table of files by key; the default one is the embedded page.
class PageFiles {
 public:
  PageFiles(const EmbeddedFile* files, std::size_t count);
  static const PageFiles& embedded();

  // The decompressed file, or nothing when the key is missing or the stream is damaged.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;

 private:
  const EmbeddedFile* files;
  std::size_t count;
};

struct ServedFile {
  std::string body;
  std::string mime;
};

// The serving rules of the page's origin: trailing "/" dropped, percent-decoding, then the
// path, path + ".html", path + "/index.html" and "index.html" in turn.
std::optional<ServedFile> page_serve(const PageFiles& files, std::string_view url_path);

// Tells the page the backend service's origin of this run: a meta element
// `orvanta-api-origin` right after the document's <head>. The origin must be one that
// api_origin_parse gave (no characters that could leave the attribute).
void page_add_api_origin(std::string& html, std::string_view origin);

// The security headers of every HTML answer of the page, in the window and in browser mode:
// a Content-Security-Policy that lets scripts, styles and calls come only from the page
// itself and the run's backend origin, keeps out plugins and frames other than the page's
// own and the sessions' loopback servers (images and media may come from those too), and
// X-Frame-Options for browsers that don't read frame-ancestors. `api_origin` is the
// backend origin of this run (as api_origin_parse gave it; anything that could end the
// directive is left out). `bridge_source` is one more connect-src source, the window's
// own scheme ("orvanta-app:") that its bridge calls go through; browser mode passes none.
std::vector<std::pair<std::string, std::string>> page_security_headers(std::string_view api_origin,
                                                                       std::string_view bridge_source = {});

// The media type from the content's first bytes, then from the name's extension.
std::string page_mime_type(std::string_view name, std::string_view content);
// Decompresses a brotli stream whole; nothing when it is damaged.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t hint);

}  // namespace orvanta::shell
