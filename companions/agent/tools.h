// The chat agent's tools, by the names the desktop's tool policy knows them: read, ls, grep,
// find, write, edit, bash, look, web_fetch and orvanta. The host loop asks the policy first and
// runs a tool only when it is allowed; a tool itself never asks.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "lines.h"
#include "model.h"

namespace orvanta::agent {

struct ToolContext {
  std::filesystem::path session_dir;    // the working folder; relative paths are taken from it
  std::string shell_path;               // bash runs `shell_path -c <command>`
  std::vector<std::string> shell_env;   // bash's whole environment, NAME=value
  LineChannel* channel = nullptr;       // host requests: orvanta.call, taint.report
  std::string conversation;             // passed on with orvanta.call
  const std::atomic<bool>* cancel = nullptr;  // abort: a running tool stops soon after it is set
};

struct ToolOutcome {
  std::string text;                 // what the model reads back (bounded)
  std::vector<ImagePart> images;    // look: the picture itself
  bool is_error = false;
  Json details;                     // for the transcript's tool_execution_end (may be null)
};

// The specs given to the model, in a fixed order.
const std::vector<ToolSpec>& tool_specs();

// Runs one tool. Never throws; an unknown name, bad arguments or a failure is an outcome with
// is_error set and a sentence.
ToolOutcome tool_run(const std::string& name, const Json& args, const ToolContext& ctx);

}  // namespace orvanta::agent
