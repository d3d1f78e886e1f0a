// orvanta_fake_oauth: the fake OAuth sign-in service (fake_oauth.h) as a program, for
// whole-process tests.
//
//   orvanta_fake_oauth [--port N] [--client-id ID] [--deny] [--device-outcome approve|deny|expire|never]
//
// Once listening it prints one line and flushes it:
//   fake-oauth: http://127.0.0.1:<port>
// and runs until SIGTERM or SIGINT, or until its parent process ends.
#include <signal.h>
#include <sys/prctl.h>

#include <iostream>
#include <string>

#include "fake_oauth.h"

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  orvanta::testing::FakeOAuthOptions opts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--port" && has_value) {
      std::string v = argv[++i];
      if (v.empty() || v.size() > 5 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(v) > 65535) {
        std::cerr << "orvanta_fake_oauth: bad port\n";
        return 2;
      }
      opts.port = static_cast<std::uint16_t>(std::stoul(v));
    } else if (a == "--client-id" && has_value) {
      opts.client_id = argv[++i];
    } else if (a == "--deny") {
      opts.authorize_outcome = "deny";
    } else if (a == "--device-outcome" && has_value) {
      opts.device_outcome = argv[++i];
    } else {
      std::cerr << "usage: orvanta_fake_oauth [--port N] [--client-id ID] [--deny] "
                   "[--device-outcome approve|deny|expire|never]\n";
      return 2;
    }
  }
  auto fake = orvanta::testing::FakeOAuth::start(opts);
  if (!fake) {
    std::cerr << "orvanta_fake_oauth: " << fake.error().message << "\n";
    return 1;
  }
  std::cout << "fake-oauth: " << (*fake)->origin() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  (*fake)->stop();
  return 0;
}
