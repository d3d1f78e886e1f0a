// orvanta-agent: the mode is its single argument; every mode speaks one JSON object per line on
// standard input and output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ask.h"
#include "host.h"
#include "known_providers.h"
#include "lines.h"
#include "login.h"

using namespace orvanta::agent;

int main(int argc, char** argv) {
  // A desktop that went away must not kill us in the middle of a transcript write: writes to
  // a closed pipe fail as errors instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::string mode = argc == 2 ? argv[1] : "";
  int code = 2;
  if (mode == "catalog") {
    LineChannel ch(0, 1);
    code = ch.send(catalog_line()) ? 0 : 1;
  } else if (mode == "host" || mode == "login" || mode == "ask" || mode == "draft") {
    LineChannel ch(0, 1);
    if (mode == "host")
      code = host_main(ch);
    else if (mode == "login")
      code = login_main(ch);
    else
      code = ask_main(ch, mode == "draft");
  } else {
    std::fputs("usage: orvanta-agent host|catalog|login|ask|draft\n", stderr);
    return 2;
  }
  std::fflush(nullptr);
  return code;
}
