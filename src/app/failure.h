// A failed provider call or job, as the provider records and the session record both keep it,
// with its JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace orvanta {

struct Failure {
  std::string kind;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> reset_at;
  std::uint64_t at = 0;
};

// Free JSON form (keys sorted); `status` and `resetAt` are left out when unknown.
Json failure_to_json(const Failure& f);
// The same keys in their declared order, for files with a declared shape.
OrderedJson failure_to_ordered_json(const Failure& f);
// Reads a Failure (`kind`, `message` required; `at` 0 when missing); "invalid_input" naming what
// is wrong, its path starting at `where`.
Result<Failure> failure_read(const Json& v, const std::string& where);
inline Result<Failure> failure_from_json(const Json& v) { return failure_read(v, "failure"); }

}  // namespace orvanta
