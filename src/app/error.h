// The command error and the result type that every command body and most functions answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace orvanta {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// What a command body answers on failure: a short snake_case code the page branches on
// and one whole sentence for the person. The code is always a compile-time constant.
struct AppError {
  const char* code = "internal";
  std::string message;
  // Only the visibility commands carry details; the page sees them as a third member.
  std::optional<Json> details;
  bool visibility = false;
};

inline AppError app_error_new(const char* code, std::string message) {
  return AppError{code, std::move(message), std::nullopt, false};
}

// The visibility commands answer this form: same two fields plus optional details.
inline AppError visibility_error_new(const char* code, std::string message,
                                     std::optional<Json> details = std::nullopt) {
  return AppError{code, std::move(message), std::move(details), true};
}

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(const char* code, std::string message) {
  return std::unexpected(app_error_new(code, std::move(message)));
}

// The JSON rejection value of an error: {"code","message"} and, for visibility errors
// with details, "details" third.
OrderedJson app_error_serialize(const AppError& e);

}  // namespace orvanta
