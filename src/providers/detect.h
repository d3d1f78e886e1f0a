// What of the AI providers is already on this computer (the Codex CLI, local Ollama and LM Studio
// servers), and a terminal window for the person to sign in to Codex themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

inline constexpr std::chrono::milliseconds kLocalProbeLimit{800};

// True when a GET of `url` (no headers, no redirects, no proxy) is answered with a status below
// 400 within `limit`, connecting included; any failure or a later answer is false. No retry.
bool local_server_probe(const std::string& url, std::chrono::milliseconds limit = kLocalProbeLimit);

// Where the local servers are asked. The command always uses the defaults; tests point them at
// servers of their own.
struct ProbeTargets {
  std::string ollama = "http://127.0.0.1:11434/api/tags";
  std::string lmstudio = "http://127.0.0.1:1234/v1/models";
  std::chrono::milliseconds limit = kLocalProbeLimit;
};

// {found: [...]}: "codex" when a file named codex is on `search_path` (the agents' search path),
// then "ollama" and "lmstudio" when their probes pass. The two probes run at once on threads of
// this call, both joined before it answers; `internal` only when a thread can't start or fails.
Result<Json> providers_detect(std::string_view search_path, const ProbeTargets& targets = {});

// Opens a terminal window running `codex login` with PATH set to `search_path`, the window's
// shell kept open after it. The first of x-terminal-emulator, gnome-terminal, konsole,
// xfce4-terminal and xterm found on PATH is started detached in a process group of its own.
// Without a display (DISPLAY or WAYLAND_DISPLAY) or any of them, or when it fails at once:
// `internal` "Couldn’t open a terminal (…). Open one yourself and run codex login."
// "At once" is within `start_wait` of its start (tests on a busy machine give it longer).
Status providers_open_terminal(std::string_view search_path,
                               std::chrono::milliseconds start_wait = std::chrono::milliseconds(250));
// The same with this process's PATH followed by the usual program folders: the command answers
// at once, without asking the login shell for the agents' search path.
Status providers_open_terminal();

}  // namespace orvanta
