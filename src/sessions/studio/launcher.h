// Starts the Studio's preview servers from one thread that lives as long as orvanta: a program
// started with `end_with_starter` is killed when its starting thread ends, so a pool thread that
// retires (or a command's own thread) would take a running Studio with it, while this thread
// only ends with the process, crash or kill included.
#pragma once

#include <memory>

#include "base/error.h"
#include "platform/child.h"

namespace orvanta {

// Starts the program on the launcher thread (started on first use) and answers the running
// child, or the start's error; "shutting_down" once orvanta is exiting.
Result<std::unique_ptr<platform::Child>> studio_launch(platform::ChildSpec spec);

}  // namespace orvanta
