// The login mode: one plan sign-in, from the desktop's "init_login" line to a token stored in the
// credential store through a lease, with its progress told as "login" lines.
#pragma once

#include "lines.h"

namespace orvanta::agent {

// Runs the sign-in named by the first line; answers the process's exit code.
int login_main(LineChannel& ch);

}  // namespace orvanta::agent
