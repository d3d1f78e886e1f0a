// The exit code of a failed command by its error's class: one table for the in-session command
// line and for orvanta-cli, so agents branch on the same numbers whichever of them answered.
#pragma once

#include "base/error.h"

namespace orvanta {

// The exit code of an error object {code, status, …}: by its `code`, else by its `status` (a whole
// non-negative number: 400 and 413 → 2, 401 → 3, 404 → 4, 409 → 5, any other → 1), else 1.
int cli_exit_code(const Json& error);

}  // namespace orvanta
