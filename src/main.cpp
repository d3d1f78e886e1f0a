// The process entry: the in-session command line when an agent runs `orvanta` inside a
// session terminal, the desktop application otherwise.
#include "app/entry.h"
#include "platform/process.h"
#include "shell/cli_mode.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (orvanta::session_cli_requested()) orvanta::shell::cli_mode_run(argc, argv);
  orvanta::platform::raise_open_file_limit();
  return orvanta::shell::app_run(argc, argv);
}
