// The tools that reach past the session folder: look (an image file or address), web_fetch (a
// page's text) and orvanta (the app's own actions through an orvanta.call host request). What
// comes from the web is told to the desktop with a taint.report before the model sees it.
#include <algorithm>
#include <cctype>
#include <chrono>

#include <unicode/ucnv.h>

#include "base/base64.h"
#include "base/json_read.h"
#include "base/text.h"
#include "net/http_client.h"
#include "platform/files.h"
#include "tools.h"

namespace orvanta::agent::tools {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPageCap = 5u << 20;    // bytes of a page taken
constexpr std::size_t kImageCap = 10u << 20;  // bytes of an image taken
constexpr std::size_t kPageTextCap = 40000;   // bytes of a page's text answered
constexpr long long kDefaultFetchS = 30;
constexpr long long kMaxFetchS = 120;
constexpr auto kTaintLimit = 30s;
// An image_generate call waits this long for its images before they go on in the background.
constexpr long long kImageWaitMs = 120000;

// Each byte is passed to tolower as unsigned char, because a negative char, as in UTF-8 text,
// would be undefined behaviour there. The length never changes, which attribute_of relies on to
// use one index in both the lowered copy and the original.
std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool is_web_address(std::string_view s) {
  auto l = lower(s.substr(0, 8));
  return l.starts_with("http://") || l.starts_with("https://");
}

// The first header that matches wins when a name is repeated. Both names are lowered, so
// "Content-Type" and "content-type" are the same header.
std::optional<std::string> header_of(const net::ClientResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

// One GET, redirects followed (never away from http(s), never down from https), bounded in
// size and time.
Result<net::ClientResponse> fetch(const std::string& url, std::size_t cap, long long timeout_s, const ToolContext& ctx,
                                  const char* accept) {
  net::ClientSettings settings;
  settings.connect_timeout = 10s;
  settings.read_timeout = std::chrono::seconds(timeout_s);
  settings.total_timeout = std::chrono::seconds(timeout_s);
  settings.max_redirects = 5;
  settings.max_body = cap;
  settings.max_error_body = 64 * 1024;
  settings.user_agent = "orvanta-agent";
  // The agent runs with a cleared environment: no proxy variable would reach it anyway.
  settings.use_proxy = false;
  net::HttpClient client(settings);
  net::ClientRequest req;
  req.url = url;
  req.headers = {{"Accept", accept}};
  return client.send(req, ctx.cancel);
}

// Turns the client's error code into a sentence for the model. The cap must be the one given to
// fetch, since the size message is made from it: 10u << 20 shifted back by 20 reads as 10 MB.
std::string fetch_failure_text(const std::string& url, const AppError& e, std::size_t cap) {
  std::string code = e.code;
  if (code == net::kClientCancelled) return "The fetch of " + url + " was stopped.";
  if (code == net::kClientTimeout) return url + " didn’t answer in time.";
  if (code == net::kClientTooLarge)
    return url + " is larger than " + std::to_string(cap >> 20) + " MB, more than this tool takes.";
  if (code == net::kClientConnect) return "Couldn’t connect to " + url + ".";
  if (code == net::kClientRedirect) return url + " redirects somewhere this tool doesn’t follow (" + e.message + ")";
  return "Couldn’t fetch " + url + " (" + e.message + ").";
}

// The desktop records that this conversation read the web; without that record the content
// isn't handed to the model.
Status taint_report(const ToolContext& ctx, const std::string& url) {
  // With no channel the report counts as failed, so callers withhold what they fetched rather than
  // answer it unrecorded.
  if (!ctx.channel) return fail("closed", "No desktop connection to record the web read.");
  Json members = {{"source", "web_fetch"}, {"detail", cut_chars(url, 500)}};
  Json answer = TRY(ctx.channel->request("taint.report", members, kTaintLimit, ctx.cancel));
  // The first web read of the conversation is shown in its transcript.
  if (ctx.event && json_true(answer, "newly"))
    ctx.event({{"type", "taint_set"}, {"source", members["source"]}, {"detail", members["detail"]}});
  return {};
}

// A cancel during the report is told as a stopped fetch. Any other failure says that the page was
// fetched but is being held back, so the model doesn't take it for a network error.
ToolOutcome withheld(const std::string& url, const AppError& e) {
  if (std::string(e.code) == "cancelled") return failure("The fetch of " + url + " was stopped.");
  return failure("Fetched " + url + ", but the app couldn’t record that this conversation read the web (" + e.message +
                 "), so its content is withheld.");
}

// ---- HTML to text ----------------------------------------------------------------------

void append_utf8(std::string& out, unsigned long cp) {
  // Zero, surrogates and values past the Unicode range have no valid encoding here, so each
  // becomes the replacement character U+FFFD and the output stays valid UTF-8.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // The lead byte takes the top four bits and two more bytes take six bits each. U+20AC gives
    // 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which is E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the entity at `s[i]` ("&...;") into `out`; answers how many bytes it took (0: not one).
std::size_t decode_entity(std::string_view s, std::size_t i, std::string& out) {
  // Entity names are short: the ";" is looked for only near, so text full of "&" stays linear.
  auto semi = s.substr(i, 12).find(';');
  if (semi == std::string_view::npos) return 0;
  // The search ran on a substring, so its position is moved back to one in the whole text. For
  // "&#x20AC;" at i the semicolon is at i + 7, the digits are "20AC" and 8 bytes are taken.
  semi += i;
  auto name = s.substr(i + 1, semi - i - 1);
  if (name.empty()) return 0;
  if (name[0] == '#') {
    unsigned long cp = 0;
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    auto digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    for (char c : digits) {
      int v = std::isdigit(static_cast<unsigned char>(c))           ? c - '0'
              : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                    : -1;
      // One character that isn't a digit of the base rejects the whole entity, so "&#12a;" stays
      // in the text as written.
      if (v < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
      // Once past the last code point the value is pinned just above the range. However many
      // digits follow, it can't overflow or wrap back to a valid character, and append_utf8 then
      // writes U+FFFD.
      if (cp > 0x10FFFF) cp = 0x110000;
    }
    append_utf8(out, cp);
    return semi - i + 1;
  }
  static const std::pair<const char*, const char*> named[] = {
      {"amp", "&"},    {"lt", "<"},    {"gt", ">"},     {"quot", "\""}, {"apos", "'"},  {"nbsp", " "},
      {"mdash", "—"},  {"ndash", "–"}, {"hellip", "…"}, {"copy", "©"},  {"reg", "®"},   {"trade", "™"},
      {"lsquo", "‘"},  {"rsquo", "’"}, {"ldquo", "“"},  {"rdquo", "”"}, {"laquo", "«"}, {"raquo", "»"},
      {"middot", "·"}, {"bull", "•"},  {"times", "×"},  {"euro", "€"},  {"pound", "£"}, {"deg", "°"},
  };
  // Names are matched with case, and a name not in the table answers 0, which makes the caller
  // keep the "&" as plain text.
  for (const auto& [n, v] : named) {
    if (name == n) {
      out += v;
      return semi - i + 1;
    }
  }
  return 0;
}

bool is_block_tag(std::string_view tag) {
  static const char* blocks[] = {"p",       "div",        "br",     "li",      "ul",      "ol",     "h1",
                                 "h2",      "h3",         "h4",     "h5",      "h6",      "tr",     "table",
                                 "section", "article",    "header", "footer",  "nav",     "main",   "aside",
                                 "pre",     "blockquote", "hr",     "form",    "dt",      "dd",     "dl",
                                 "figure",  "figcaption", "title",  "details", "summary", "address"};
  for (const char* b : blocks)
    if (tag == b) return true;
  return false;
}

// The value of an attribute in the text between "<" and ">", or empty when it is absent, empty or
// has an unclosed quote. The name must be given in lower case because it is searched for in a
// lowered copy.
std::string attribute_of(std::string_view tag_text, std::string_view name) {
  auto l = lower(tag_text);
  std::size_t pos = 0;
  while ((pos = l.find(name, pos)) != std::string::npos) {
    bool boundary = pos > 0 && std::isspace(static_cast<unsigned char>(l[pos - 1]));
    std::size_t j = pos + name.size();
    while (j < l.size() && std::isspace(static_cast<unsigned char>(l[j]))) ++j;
    // A hit counts only after white space and before "=". In 'a data-href="x" href="y"' the first
    // "href" follows a hyphen and is passed over, so the answer is y.
    if (!boundary || j >= l.size() || l[j] != '=') {
      pos += name.size();
      continue;
    }
    ++j;
    while (j < l.size() && std::isspace(static_cast<unsigned char>(l[j]))) ++j;
    if (j >= l.size()) return {};
    // Positions come from the lowered copy, but the value is cut from the original, since the case
    // of an address or an alt text matters.
    char q = tag_text[j];
    if (q == '"' || q == '\'') {
      auto end = tag_text.find(q, j + 1);
      if (end == std::string_view::npos) return {};
      return std::string(tag_text.substr(j + 1, end - j - 1));
    }
    auto end = j;
    while (end < tag_text.size() && !std::isspace(static_cast<unsigned char>(tag_text[end])) && tag_text[end] != '>')
      ++end;
    return std::string(tag_text.substr(j, end - j));
  }
  return {};
}

// Where "</tag" starts at or after `from`, letters compared without case; npos when nowhere.
std::size_t find_close_tag(std::string_view html, std::size_t from, std::string_view tag) {
  for (auto at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    // Less text is left than the tag is long, so no later "</" could match either. The check also
    // keeps the loop below from reading past the end.
    if (html.size() - at - 2 < tag.size()) return std::string_view::npos;
    bool same = true;
    // Only the page's letters are lowered, so the tag must be passed in lower case, as
    // html_to_text does.
    for (std::size_t k = 0; k < tag.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(html[at + 2 + k])) == tag[k];
    if (same) return at;
  }
  return std::string_view::npos;
}

// The character set a page names: its Content-Type's charset, else (for HTML) a <meta> one near
// its start. Lower case; empty when none is named.
std::string charset_of(const std::string& type, std::string_view html_head) {
  // Takes what follows the first "charset=", past quotes and spaces, up to a character that can't
  // be in a name. 'text/html; charset="ISO-8859-1"' gives iso-8859-1. The search is on raw text,
  // so it works for a header and for both forms of <meta> alike.
  auto from = [](std::string_view text) -> std::string {
    auto l = lower(text);
    auto at = l.find("charset=");
    if (at == std::string::npos) return {};
    at += 8;
    while (at < l.size() && (l[at] == '"' || l[at] == '\'' || l[at] == ' ')) ++at;
    auto end = at;
    while (end < l.size() && (std::isalnum(static_cast<unsigned char>(l[end])) || l[end] == '-' || l[end] == '_' ||
                              l[end] == '.' || l[end] == ':'))
      ++end;
    return l.substr(at, end - at);
  };
  auto named = from(type);
  // The header has precedence: the page's own start is searched only when the header names
  // nothing. Callers pass an empty head for content that isn't HTML.
  if (named.empty() && !html_head.empty()) named = from(html_head);
  return named;
}

// The text in UTF-8 whatever character set it came in; what can't be converted is replaced.
std::string text_to_utf8(std::string_view body, const std::string& charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") return utf8_lossy(body);
  UErrorCode err = U_ZERO_ERROR;
  // Every source character becomes at most three bytes of UTF-8 (four for a pair of two units).
  std::string out(body.size() * 3 + 16, '\0');
  // The lengths are passed as 32-bit numbers. Pages are capped at 5 MB, so even the tripled
  // buffer, about 15.7 million bytes, fits well within that range.
  int32_t n = ucnv_convert("UTF-8", charset.c_str(), out.data(), static_cast<int32_t>(out.size()), body.data(),
                           static_cast<int32_t>(body.size()), &err);
  // A character set name ICU doesn't know ends here too. The bytes are then read as UTF-8 with the
  // bad ones replaced, so a wrong label still gives some text.
  if (U_FAILURE(err) || n < 0) return utf8_lossy(body);
  // The buffer was sized for the worst case, so it is cut to what was written; otherwise the text
  // would end in a run of zero bytes.
  out.resize(static_cast<std::size_t>(n));
  return utf8_lossy(out);
}

}  // namespace

// The readable text of an HTML page: scripts, styles and the head left out (but its title),
// block elements on lines of their own, links as [text](address), white space collapsed.
std::string html_to_text(std::string_view html) {
  std::string out;
  std::string title;
  // The depth of open <pre> elements. Above zero, put_text keeps white space as it stands.
  int pre = 0;
  bool in_title = false;
  // The address of the open link, held from its "<a" until "</a>" writes it after the link's text.
  // Empty means no closing bracket is owed.
  std::string pending_href;
  // White space seen but not yet written. Holding it back lets a run collapse to one space and
  // lets a space before a line break vanish.
  bool pending_space = false;
  // Ends the current line unless it has already ended, so nested block tags such as
  // "</p></div><div>" give one line break instead of three. Nothing is written before the first
  // text.
  auto newline = [&]() {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty()) return;
    std::size_t n = 0;
    for (auto it = out.rbegin(); it != out.rend() && *it == '\n'; ++it) ++n;
    if (n == 0) out += '\n';
    pending_space = false;
  };
  auto put_text = [&](std::string_view text) {
    std::string& dest = in_title ? title : out;
    for (char c : text) {
      if (!pre && (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f')) {
        pending_space = true;
        continue;
      }
      // The held space is written only between two pieces of text on one line, so "a \n  b"
      // becomes "a b" and a line never starts with collapsed white space.
      if (pending_space && !dest.empty() && dest.back() != '\n' && dest.back() != ' ') dest += ' ';
      pending_space = false;
      dest += c;
    }
  };
  std::size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    // "<" opens markup only before a letter, "/", "!" or "?"; otherwise it is text ("a < b").
    const bool markup = c == '<' && i + 1 < html.size() &&
                        (std::isalpha(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' ||
                         html[i + 1] == '!' || html[i + 1] == '?');
    if (markup) {
      // Comments go before the general tag case because they may hold ">" themselves, which would
      // end a tag too early. An unclosed comment takes the rest of the page.
      if (html.substr(i, 4) == "<!--") {
        auto end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      auto end = html.find('>', i + 1);
      // A tag with no ">" ends the scan. The text gathered so far is still answered.
      if (end == std::string_view::npos) break;
      auto inner = html.substr(i + 1, end - i - 1);
      bool closing = !inner.empty() && inner[0] == '/';
      if (closing) inner.remove_prefix(1);
      std::size_t n = 0;
      while (n < inner.size() && (std::isalnum(static_cast<unsigned char>(inner[n])) || inner[n] == '-')) ++n;
      std::string tag = lower(inner.substr(0, n));
      i = end + 1;
      if (tag.empty()) continue;  // <!DOCTYPE …>, <?xml …?> and stray "<"
      // These are skipped whole, not only their tags, since a "<" in a script would otherwise be
      // read as markup. As svg is dropped here, a <title> inside a drawing never gets into the
      // page's title. With no close tag, the rest of the page is left out.
      if (!closing && (tag == "script" || tag == "style" || tag == "noscript" || tag == "template" || tag == "svg")) {
        // Everything up to the matching close tag is left out.
        auto close = find_close_tag(html, i, tag);
        auto gt = close == std::string_view::npos ? close : html.find('>', close);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
        continue;
      }
      if (tag == "title") {
        // From here until "</title>" put_text writes to the title instead of the body.
        in_title = !closing;
        if (closing) pending_space = false;
        continue;
      }
      // A stray "</pre>" must not take the depth below zero: a negative value also counts as true,
      // and white space would stop collapsing for the rest of the page. The tag then goes on to
      // is_block_tag for its line break.
      if (tag == "pre") pre = closing ? std::max(0, pre - 1) : pre + 1;
      if (tag == "a") {
        if (!closing) {
          auto href = attribute_of(inner, "href");
          // Links within the page and javascript: ones lead nowhere the model could read, so they
          // get no bracket and only their text stays.
          if (!href.empty() && href[0] != '#' && !lower(href).starts_with("javascript:")) {
            // The held space has to go out before the bracket, or "see <a>here" would come out as
            // "see[ here".
            if (pending_space && !out.empty() && out.back() != '\n' && out.back() != ' ') out += ' ';
            pending_space = false;
            out += '[';
            pending_href = href;
          }
        } else if (!pending_href.empty()) {
          // attribute_of gives the value as it stands in the source, so entities are decoded here:
          // "?x=1&amp;y=2" becomes "?x=1&y=2". An "&" that starts no known entity is copied as it
          // is.
          std::string decoded;
          for (std::size_t k = 0; k < pending_href.size();) {
            if (pending_href[k] == '&') {
              if (auto used = decode_entity(pending_href, k, decoded)) {
                k += used;
                continue;
              }
            }
            decoded += pending_href[k++];
          }
          while (!out.empty() && out.back() == ' ') out.pop_back();
          out += "](" + decoded + ")";
          pending_href.clear();
        }
        continue;
      }
      // Only the opening tag writes a bullet; "</li>" goes on to is_block_tag and ends the line.
      if (tag == "li" && !closing) {
        newline();
        out += "- ";
        continue;
      }
      if (tag == "td" || tag == "th") {
        // Cells of a row stay on one line with a space between them, while the row itself, a block
        // tag, gets the line break.
        pending_space = true;
        continue;
      }
      if (tag == "img" && !closing) {
        auto alt = attribute_of(inner, "alt");
        if (!alt.empty()) put_text(" [image: " + alt + "] ");
        continue;
      }
      if (is_block_tag(tag)) newline();
      continue;
    }
    // Entities are decoded only after markup has been recognised, so "&lt;b&gt;" comes out as the
    // text <b> and is never taken for a tag.
    if (c == '&') {
      std::string decoded;
      if (auto used = decode_entity(html, i, decoded)) {
        put_text(decoded);
        i += used;
        continue;
      }
    }
    // The search starts one past i, so a "<" or "&" that turned out to be plain text is consumed
    // and the loop always moves on. "AT&T" is put as "AT" and then "&T".
    auto next = html.find_first_of("<&", i + 1);
    if (next == std::string_view::npos) next = html.size();
    put_text(html.substr(i, next - i));
    i = next;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  auto t = std::string(trim_white_space(title));
  if (!t.empty()) return "Title: " + t + "\n\n" + out;
  return out;
}

// Judges an image by its first bytes, so a wrong Content-Type or file ending doesn't matter. In
// WebP, bytes 4 to 7 hold the file's size and are therefore not compared.
std::optional<std::string> image_mime_sniff(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

// Shows one image. A path that isn't a web address goes through read, whose errors pass on
// unchanged; an address is fetched, checked by its bytes and reported before the image is
// answered.
ToolOutcome look(const Json& args, const ToolContext& ctx) {
  const std::string* path = json_text_member(args, "path");
  if (!path || trim_white_space(*path).empty()) return failure("Name the image file or address in path.");
  if (!is_web_address(*path)) {
    auto seen = read(Json{{"path", *path}}, ctx);
    if (seen.is_error) return seen;
    // read also succeeds on files that aren't images, so a result without an image is turned into
    // an error that points to the right tool.
    if (seen.images.empty())
      return failure(*path + " isn’t an image look can show (PNG, JPEG, GIF or WebP); read text with read.");
    return seen;
  }
  const std::string url = *path;
  auto got = fetch(url, kImageCap, kDefaultFetchS, ctx, "image/png,image/jpeg,image/gif,image/webp,image/*;q=0.8");
  if (!got) return failure(fetch_failure_text(url, got.error(), kImageCap));
  if (got->status >= 400) return failure(url + " answered " + std::to_string(got->status) + ".");
  if (got->status >= 300) return failure(url + " answered a redirect this tool doesn’t follow.");
  auto mime = image_mime_sniff(got->body);
  if (!mime) {
    auto type = header_of(*got, "content-type").value_or("an unknown type");
    return failure(url + " isn’t an image look can show (it answered " + type +
                   "); PNG, JPEG, GIF and WebP can be shown. Read pages with web_fetch.");
  }
  // The report comes before the outcome is built, so when it fails the image is dropped and only
  // the withheld message goes back.
  if (auto reported = taint_report(ctx, url); !reported) return withheld(url, reported.error());
  ToolOutcome out;
  out.text = "The image at " + url + " (" + *mime + ", " + std::to_string(got->body.size()) + " bytes).";
  out.images.push_back(ImagePart{*mime, base64_encode(got->body)});
  out.details = {{"url", url}, {"mime", *mime}, {"bytes", got->body.size()}};
  return out;
}

// Fetches a page, decides whether it is text, converts it to UTF-8 and then, for HTML, to readable
// text. The report to the desktop must succeed before any of that text is answered.
ToolOutcome web_fetch(const Json& args, const ToolContext& ctx) {
  const std::string* url_arg = json_text_member(args, "url");
  if (!url_arg || trim_white_space(*url_arg).empty()) return failure("Give the address to read in url.");
  const std::string url(trim_white_space(*url_arg));
  if (!is_web_address(url)) return failure("web_fetch reads only http:// and https:// addresses.");
  // A timeout out of range is pulled to the nearest bound rather than refused: 0 becomes 1 second
  // and 500 becomes 120.
  const long long timeout_s = std::clamp<long long>(int_arg(args, "timeout").value_or(kDefaultFetchS), 1, kMaxFetchS);
  auto got = fetch(url, kPageCap, timeout_s, ctx,
                   "text/html,application/xhtml+xml,text/plain;q=0.9,application/json;q=0.9,*/*;q=0.5");
  if (!got) return failure(fetch_failure_text(url, got.error(), kPageCap));
  if (got->status >= 300 && got->status < 400) return failure(url + " answered a redirect this tool doesn’t follow.");

  const auto type = lower(header_of(*got, "content-type").value_or(""));
  // This is a view into the response, so got must outlive each use of it.
  std::string_view body = got->body;
  auto start = lower(trim_white_space(body.substr(0, 512)));
  // The start of the body is looked at only when no type was sent. A page served as text/plain is
  // therefore shown as source even if it begins with <html>.
  const bool html = type.find("html") != std::string::npos ||
                    (type.empty() && (start.starts_with("<!doctype html") || start.starts_with("<html")));
  // The last test lets through text with a missing or unusual type: no zero byte anywhere in the
  // body and valid UTF-8 in its first 4096 bytes.
  const bool textual = html || type.starts_with("text/") || type.find("json") != std::string::npos ||
                       type.find("xml") != std::string::npos || type.find("javascript") != std::string::npos ||
                       (body.find('\0') == std::string_view::npos && utf8_valid(body.substr(0, 4096)));
  if (!textual) {
    return failure(url + " gives " + (type.empty() ? std::string("content that isn’t text") : type) +
                   ", not text; see images with look.");
  }
  // Conversion comes before html_to_text, which looks for ASCII characters such as "<" byte by
  // byte and writes its own output in UTF-8. Only HTML offers its start for a <meta> charset, so a
  // text file that merely mentions "charset=" isn't misread.
  std::string content = text_to_utf8(body, charset_of(type, html ? body.substr(0, 4096) : std::string_view()));
  if (html) content = html_to_text(content);

  // The desktop learns of the read before anything of it reaches the model.
  if (auto reported = taint_report(ctx, url); !reported) return withheld(url, reported.error());

  ToolOutcome out;
  std::string text;
  // An error page is still read, unlike in look, since its text often says what went wrong. It is
  // marked as an error with the status in front.
  if (got->status >= 400) {
    out.is_error = true;
    text = url + " answered " + std::to_string(got->status) + ".\n\n";
  }
  text += content.empty() ? std::string("(The page has no text.)") : content;
  out.text = bounded(std::move(text), kPageTextCap);
  // The byte count is that of the body as received, before conversion and before the text is
  // bounded.
  out.details = {{"url", url}, {"status", got->status}, {"bytes", got->body.size()}};
  if (!type.empty()) out.details["contentType"] = type;
  return out;
}

// Passes one action to the desktop over the channel and turns its reply into an outcome. A reply
// is read as a status and a body, where the body holds either ok with data or an error.
ToolOutcome orvanta(const Json& args, const ToolContext& ctx) {
  const std::string* action = json_text_member(args, "action");
  if (!action || trim_white_space(*action).empty())
    return failure("Name the orvanta action in action (for example view, ask or image_generate).");
  if (!ctx.channel) return failure("The orvanta app can’t be reached from here.");
  // Arguments come flat beside action and are sent nested: {"action": "view", "name": "x"} goes
  // out with args {"name": "x"}.
  Json action_args = Json::object();
  for (auto& [k, v] : args.items())
    if (k != "action") action_args[k] = v;
  const long long wait_ms = *action == "image_generate" ? kImageWaitMs : 0;
  Json members = {{"action", *action},
                  {"args", std::move(action_args)},
                  {"waitMs", wait_ms},
                  {"callId", ctx.call_id},
                  {"conversation", ctx.conversation}};
  // The desktop itself bounds an image wait; this only guards against an answer that never comes.
  auto limit = std::chrono::milliseconds(wait_ms) + 10min;
  auto reply = ctx.channel->request("orvanta.call", members, limit, ctx.cancel);
  if (!reply) {
    // The three codes for an answer that never came get sentences of their own. Any other error
    // keeps its message, and its code goes into the details.
    const std::string code = reply.error().code;
    if (code == "cancelled") return failure("Stopped before the orvanta action “" + *action + "” answered.");
    if (code == "timeout") return failure("The orvanta action “" + *action + "” didn’t answer in time.");
    if (code == "closed") return failure("The app closed before the orvanta action “" + *action + "” answered.");
    auto out =
        failure(reply.error().message.empty() ? "The orvanta action “" + *action + "” failed." : reply.error().message);
    out.details = {{"action", *action}, {"code", code}};
    return out;
  }
  ToolOutcome out;
  out.details = {{"action", *action}};
  const Json& result = *reply;
  const Json* body = json_member(result, "body");
  if (const Json* status = json_member(result, "status")) out.details["status"] = *status;
  if (body && json_true(*body, "ok")) {
    const Json* found = json_member(*body, "data");
    // Missing data becomes null, which is answered as "Done." further down.
    const Json data = found ? *found : Json();
    const Json* view = json_member(data, "view");
    // A view is also announced as an event, apart from the text for the model. It needs a listener
    // and a view object in the data; title and name are added only when they are present as text.
    if (*action == "view" && ctx.event && view && view->is_object()) {
      Json shown = {{"type", "view_shown"}, {"verb", json_text_or(data, "verb", "shown")}};
      if (const std::string* title = json_text_member(*view, "title")) shown["title"] = *title;
      if (const std::string* name = json_text_member(*view, "name")) shown["name"] = *name;
      ctx.event(std::move(shown));
    }
    std::string text;
    if (const std::string* message = json_text_member(data, "message")) text = *message + "\n\n";
    // The replace handler matters here: by default dump throws on invalid UTF-8, and one bad byte
    // from the desktop would lose the whole answer.
    text += data.is_null() ? std::string("Done.") : data.dump(2, ' ', false, Json::error_handler_t::replace);
    out.text = bounded(std::move(text));
    return out;
  }
  if (const Json* found = body ? json_member(*body, "error") : nullptr) {
    const Json& err = *found;
    const std::string* said = json_text_member(err, "message");
    // An error without a message text is shown as its JSON on one line, so the model still sees
    // what was sent.
    std::string message = said ? *said : err.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.is_error = true;
    out.text = bounded(message);
    if (const Json* code = json_member(err, "code")) out.details["code"] = *code;
    // Details replace the text set above with a longer one that starts with the same message, and
    // the whole is bounded again.
    if (const Json* details = json_member(err, "details"); details && !details->is_null())
      out.text = bounded(message + "\n\n" + details->dump(2, ' ', false, Json::error_handler_t::replace));
    return out;
  }
  // A reply that is neither ok nor carries an error is given as it came, with its status already
  // in the details.
  out.text =
      bounded(result.is_null() ? std::string("Done.") : result.dump(2, ' ', false, Json::error_handler_t::replace));
  return out;
}

}  // namespace orvanta::agent::tools
