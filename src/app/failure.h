// A failed provider call or job, as the provider records and the session record both keep it,
// with its JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_read.h"

namespace orvanta {

struct Failure {
  std::string kind;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> reset_at;
  std::uint64_t at = 0;
};

// Free JSON form (keys sorted); `status` and `resetAt` are left out when unknown.
Json to_json(const Failure& f);
// The same keys in their declared order, for files with a declared shape.
OrderedJson to_ordered_json(const Failure& f);
// `kind` and `message` required; `at` 0 when missing.
template <>
Result<Failure> from_json<Failure>(const JsonFields& o);

}  // namespace orvanta
