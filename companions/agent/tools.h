// The chat agent's tools, by the names the desktop's tool policy knows them: read, ls, grep,
// find, write, edit, bash, look, web_fetch and orvanta. The host loop asks the policy first and
// runs a tool only when it is allowed; a tool itself never asks.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lines.h"
#include "model.h"

namespace orvanta::agent {

struct ToolContext {
  std::filesystem::path session_dir;          // the working folder; relative paths are taken from it
  std::string shell_path;                     // bash runs `shell_path -c <command>`
  std::vector<std::string> shell_env;         // bash's whole environment, NAME=value
  LineChannel* channel = nullptr;             // host requests: orvanta.call, taint.report
  std::string conversation;                   // passed on with orvanta.call
  std::string call_id;                        // the model's id of this call: orvanta.call's `callId`
  const std::atomic<bool>* cancel = nullptr;  // abort: a running tool stops soon after it is set
  // Records an "orvanta.event" in the transcript (the web read marked, a view shown); may be empty.
  std::function<void(Json data)> event;
};

struct ToolOutcome {
  std::string text;               // what the model reads back (bounded)
  std::vector<ImagePart> images;  // look: the picture itself
  bool is_error = false;
  Json details;  // for the transcript's tool_execution_end (may be null)
};

// The specs given to the model, in a fixed order.
const std::vector<ToolSpec>& tool_specs();

// Runs one tool. Never throws; an unknown name, bad arguments or a failure is an outcome with
// is_error set and a sentence.
ToolOutcome tool_run(const std::string& name, const Json& args, const ToolContext& ctx);

// Each tool on its own, as tool_run calls it with an arguments object. They never throw.
namespace tools {
ToolOutcome read(const Json& args, const ToolContext& ctx);
ToolOutcome ls(const Json& args, const ToolContext& ctx);
ToolOutcome grep(const Json& args, const ToolContext& ctx);
ToolOutcome find(const Json& args, const ToolContext& ctx);
ToolOutcome write(const Json& args, const ToolContext& ctx);
ToolOutcome edit(const Json& args, const ToolContext& ctx);
ToolOutcome bash(const Json& args, const ToolContext& ctx);
ToolOutcome look(const Json& args, const ToolContext& ctx);
ToolOutcome web_fetch(const Json& args, const ToolContext& ctx);
ToolOutcome orvanta(const Json& args, const ToolContext& ctx);

// What the tools share: the bound on every text the model reads back, and the helpers below.
inline constexpr std::size_t kTextCap = 50000;  // bytes of one tool's text
// A failed outcome with its sentence.
ToolOutcome failure(std::string sentence);
// `text` cut to at most `cap` bytes on a character boundary, with a note saying what was cut.
std::string bounded(std::string text, std::size_t cap = kTextCap);
// A relative path taken from the session folder; an absolute one as it is.
std::filesystem::path resolve(const ToolContext& ctx, const std::string& path);
// A whole-number argument (a JSON integer, or a text of digits): none when missing or not one.
std::optional<long long> int_arg(const Json& args, const char* key);
// A refusal when a path, pattern or glob argument (named `key`) holds a control character: the
// system ends a name at a NUL, so the file reached wouldn't be the one named and judged.
std::optional<ToolOutcome> control_refusal(const std::string& text, std::string_view key);
// A yes/no argument: `fallback` when missing or not a boolean.
bool bool_arg(const Json& args, const char* key, bool fallback);
// The type of an image the models take (PNG, JPEG, GIF, WebP) from its first bytes.
std::optional<std::string> image_mime_sniff(std::string_view bytes);
// The readable text of an HTML page, as web_fetch answers it.
std::string html_to_text(std::string_view html);
}  // namespace tools

}  // namespace orvanta::agent
