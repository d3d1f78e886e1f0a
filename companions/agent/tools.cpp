// The tool table the model sees, the dispatch by name, and what every tool shares: argument
// reading, path resolution and the bound on texts.
#include "tools.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "base/json_read.h"
#include "base/text.h"

namespace orvanta::agent {

namespace {

// Offers the tools to the model and runs the one it picks. tool_specs hands out the descriptions
// and schemas; tool_run passes a name and arguments to dispatch, which looks the name up in its
// own table of functions, so the two lists are joined by name alone. The outcome, or the failure
// made from a caught exception, goes through a UTF-8 repair before tool_run returns it. The
// helpers in the tools namespace work the other way round: the tools call them to read arguments,
// turn them down, resolve paths and build failures. The only lasting state is two constant tables.
Json object_schema(Json properties, std::vector<std::string> required) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  schema["required"] = required;
  return schema;
}

Json prop(const char* type, const char* description) { return {{"type", type}, {"description", description}}; }

// The numbers in these descriptions are only words to the model. The tools enforce their own: 2000
// lines in read, 100 matches in grep, 200 paths in find, 120 and 1800 seconds in bash. A limit
// changed in one place has to be changed in the other.
std::vector<ToolSpec> make_specs() {
  std::vector<ToolSpec> specs;
  specs.push_back(
      {"read",
       "Read a text file with line numbers, or see an image file (PNG, JPEG, GIF, WebP). Long files come in "
       "pieces: pass offset (the first line, from 1) and limit (how many lines) to read on.",
       object_schema({{"path", prop("string", "The file, relative to the session folder or absolute.")},
                      {"offset", prop("integer", "The first line to read, counted from 1.")},
                      {"limit", prop("integer", "How many lines to read (at most 2000).")}},
                     {"path"})});
  specs.push_back({"ls", "List a folder: one entry a line, folders ending in \"/\".",
                   object_schema({{"path", prop("string", "The folder; the session folder when left out.")}}, {})});
  specs.push_back(
      {"grep",
       "Search the contents of files under a folder (or one file) for a regular expression (extended syntax as "
       "in grep -E; \\d, \\w, \\s and \\b work). Answers path:line: text for each matching line. Skips .git, "
       "node_modules, binary files and links met on the way.",
       object_schema({{"pattern", prop("string", "The regular expression.")},
                      {"path", prop("string", "The folder or file to search; the session folder when left out.")},
                      {"glob", prop("string", "Only files whose name matches this glob, e.g. *.ts.")},
                      {"ignoreCase", prop("boolean", "Match without regard to letter case.")},
                      {"limit", prop("integer", "The most matching lines to answer (default 100).")}},
                     {"pattern"})});
  specs.push_back({"find",
                   "Find files and folders by a glob: * and ? within a name, ** across folders. A glob without \"/\" "
                   "matches names at any depth (*.md); one with \"/\" matches the whole path below the folder "
                   "(src/**/*.test.ts). Skips .git and node_modules.",
                   object_schema({{"pattern", prop("string", "The glob.")},
                                  {"path", prop("string", "The folder to search; the session folder when left out.")},
                                  {"limit", prop("integer", "The most paths to answer (default 200).")}},
                                 {"pattern"})});
  specs.push_back({"write", "Write a whole file, replacing what it held; missing folders are made.",
                   object_schema({{"path", prop("string", "The file, relative to the session folder or absolute.")},
                                  {"content", prop("string", "The file's whole new content.")}},
                                 {"path", "content"})});
  specs.push_back(
      {"edit",
       "Change a file by replacing one exact piece of its text. oldText must occur exactly once in the file; "
       "include enough surrounding lines to make it unique.",
       object_schema({{"path", prop("string", "The file, relative to the session folder or absolute.")},
                      {"oldText", prop("string", "The exact text to replace, white space included.")},
                      {"newText", prop("string", "The text to put in its place.")}},
                     {"path", "oldText", "newText"})});
  specs.push_back(
      {"bash",
       "Run a shell command in the session folder and get its output (standard output and error, cut when "
       "long) and exit code. Each call is a new shell; nothing left running in the background survives it.",
       object_schema(
           {{"command", prop("string", "The command line.")},
            {"timeout", prop("integer", "Seconds before the command is stopped (default 120, at most 1800).")}},
           {"command"})});
  specs.push_back(
      {"look", "See a picture: an image file (PNG, JPEG, GIF, WebP) or the http(s) address of an image.",
       object_schema({{"path", prop("string", "The image file, or an http:// or https:// address.")}}, {"path"})});
  specs.push_back(
      {"web_fetch",
       "Read a web page or other text at an http(s) address. HTML comes back as its text, with links as "
       "[text](address); long pages are cut.",
       object_schema({{"url", prop("string", "The http:// or https:// address.")},
                      {"timeout", prop("integer", "Seconds to wait for the page (default 30, at most 120).")}},
                     {"url"})});
  // Only action is required, because which of the other fields matter depends on the action
  // chosen. The prefix in a description, such as "image_generate:", is how the model learns that a
  // field belongs to one action.
  Json orvanta_props = {
      {"action",
       {{"type", "string"},
        {"description",
         "The action: image_generate, image_status, view, ask, save, label, labels, "
         "content_list, publication_request, publish or skill_propose."}}},
      {"title", prop("string", "A title for what the action shows or saves.")},
      {"prompt", prop("string", "image_generate: what to draw.")},
      {"count", prop("integer", "image_generate: how many images.")},
      {"shape", prop("string", "image_generate: the images' shape, e.g. square, portrait, landscape.")},
      {"name", prop("string", "The name of a panel view or saved item.")},
      {"file", prop("string", "A file of the session folder to show or save.")},
      {"contentId", prop("string", "The content item an action is about.")},
  };
  // Other fields of an action are welcome too: the schema leaves them open, as JSON schemas do.
  Json orvanta_schema = object_schema(std::move(orvanta_props), {"action"});
  specs.push_back({"orvanta",
                   "Use the orvanta app itself: show things in the session's panel, ask the person there, generate "
                   "images, save and label content, request or make publications, propose skills. Put the action's "
                   "own fields beside action.",
                   std::move(orvanta_schema)});
  return specs;
}

ToolOutcome dispatch(const std::string& name, const Json& args, const ToolContext& ctx) {
  using Fn = ToolOutcome (*)(const Json&, const ToolContext&);
  // The names here must equal those in make_specs. A tool described there but absent here would be
  // offered to the model and then answered with "There is no tool named".
  static const std::pair<const char*, Fn> table[] = {
      {"read", tools::read},           {"ls", tools::ls},           {"grep", tools::grep}, {"find", tools::find},
      {"write", tools::write},         {"edit", tools::edit},       {"bash", tools::bash}, {"look", tools::look},
      {"web_fetch", tools::web_fetch}, {"orvanta", tools::orvanta},
  };
  for (const auto& [tool, fn] : table) {
    if (name != tool) continue;
    // An object whose single member is _raw stands for arguments that didn't parse. It is caught
    // before the next test, which it would pass as an ordinary object, and the tool would then
    // complain of a missing field instead of the broken JSON.
    if (args.is_object() && args.size() == 1 && args.contains("_raw"))
      return tools::failure("The arguments of " + name + " weren’t JSON; send them as one JSON object.");
    if (!args.is_object() && !args.is_null())
      return tools::failure("The arguments of " + name + " must be one JSON object.");
    // Null counts as "no arguments", so ls can be called with nothing at all. The tools themselves
    // are handed an object in either case.
    return fn(args.is_null() ? Json::object() : args, ctx);
  }
  return tools::failure("There is no tool named “" + name + "”.");
}

// Every text that leaves a tool becomes valid UTF-8: JSON can carry nothing else.
void make_texts_valid(Json& value) {
  if (value.is_string()) {
    auto& s = value.get_ref<std::string&>();
    if (!utf8_valid(s)) s = utf8_lossy(s);
  } else if (value.is_object()) {
    // A key can't be changed in place, so a second object is filled with repaired keys and
    // replaces the first only if some key needed it. Values are repaired in place through item
    // either way. Two keys that become equal once repaired end as one, holding the later value.
    Json fixed = Json::object();
    bool changed = false;
    for (auto& [key, item] : value.items()) {
      make_texts_valid(item);
      if (!utf8_valid(key)) changed = true;
      fixed[utf8_lossy(key)] = item;
    }
    if (changed) value = std::move(fixed);
  } else if (value.is_array()) {
    for (auto& item : value) make_texts_valid(item);
  }
}

}  // namespace

const std::vector<ToolSpec>& tool_specs() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // good and concurrent first calls build it once.
  static const std::vector<ToolSpec> specs = make_specs();
  return specs;
}

ToolOutcome tool_run(const std::string& name, const Json& args, const ToolContext& ctx) {
  ToolOutcome out;
  try {
    out = dispatch(name, args, ctx);
  } catch (const std::exception& e) {
    // A tool reports expected trouble through failure itself; this turns what it didn't foresee,
    // such as a filesystem exception, into the same kind of outcome, so the model gets a sentence
    // to act on.
    out = tools::failure(name + " failed: " + e.what() + ".");
  }
  // Runs after the catch so that failure sentences are covered too: they can quote a file name,
  // and a name on disk may be any bytes.
  if (!utf8_valid(out.text)) out.text = utf8_lossy(out.text);
  make_texts_valid(out.details);
  return out;
}

namespace tools {

ToolOutcome failure(std::string sentence) {
  ToolOutcome out;
  out.text = std::move(sentence);
  out.is_error = true;
  return out;
}

std::string bounded(std::string text, std::size_t cap) {
  if (text.size() <= cap) return text;
  // text[keep] is readable because the text is longer than cap here. With cap 5 and "abcdéfg" (8
  // bytes, é at 4 and 5), byte 5 continues é, so keep falls to 4; "abcd" stays and 4 bytes are
  // reported as cut.
  std::size_t keep = cap;
  // Back to the start of a character, so the cut never splits one.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  const std::size_t dropped = text.size() - keep;
  text.resize(keep);
  text += "\n… cut (" + std::to_string(dropped) + " more bytes)";
  return text;
}

std::filesystem::path resolve(const ToolContext& ctx, const std::string& path) {
  std::filesystem::path p(path);
  // Normalising works on the text alone, without asking the disk, so the path need not exist yet:
  // "a/../b.txt" in session folder /s becomes /s/b.txt.
  if (p.is_absolute()) return p.lexically_normal();
  return (ctx.session_dir / p).lexically_normal();
}

std::optional<long long> int_arg(const Json& args, const char* key) {
  const Json* it = json_member(args, key);
  if (!it) return std::nullopt;
  // A whole number past the signed range stands for "as much as there is", not a wrapped one.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<long long>::max()))
    return std::numeric_limits<long long>::max();
  // This test also holds for unsigned numbers, which is why the one for values past the signed
  // range has to come first.
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // Up to 9e15 a double holds whole numbers exactly, and the range is tested before the cast
    // because casting a double that doesn't fit is undefined. So 3.0 gives 3, while 2.5, 1e300 and
    // NaN give none.
    if (d >= -9e15 && d <= 9e15 && d == static_cast<double>(static_cast<long long>(d)))
      return static_cast<long long>(d);
    return std::nullopt;
  }
  if (it->is_string()) {
    auto s = trim_white_space(it->get_ref<const std::string&>());
    long long v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole trimmed text must be used up: " 12 " gives 12 and "12x" none. Digits too large for
    // the type give none as well, unlike a JSON number, which is held at the maximum.
    if (ec == std::errc() && ptr == s.data() + s.size() && !s.empty()) return v;
  }
  return std::nullopt;
}

std::optional<ToolOutcome> control_refusal(const std::string& text, std::string_view key) {
  // An empty result means "go on"; callers return the outcome when there is one, before the text
  // reaches the file system or the pattern compiler.
  if (!has_control_char(text)) return std::nullopt;
  if (key == "path") return failure("The path holds a control character; name a file without control characters.");
  return failure("The " + std::string(key) + " holds a control character; give it without control characters.");
}

bool bool_arg(const Json& args, const char* key, bool fallback) {
  const Json* m = json_member(args, key);
  return m ? JsonFields::read<bool>(*m, key).value_or(fallback) : fallback;
}

}  // namespace tools

}  // namespace orvanta::agent
