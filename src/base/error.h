// The error type every module answers across its header, and TRY to pass failures on.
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

// A failure: a short snake_case code the page branches on, one whole sentence for the person
// and, where it helps whoever reads a log, the underlying cause ("open: Permission denied").
// The code is always a compile-time constant.
struct AppError {
  const char* code = "internal";
  std::string message;
  // Only the visibility commands carry details; the page sees them as a third member.
  std::optional<Json> details;
  bool visibility = false;
  // Never shown to the page; for logs and tests.
  std::string cause;
};

inline AppError app_error_new(const char* code, std::string message, std::string cause = {}) {
  return AppError{code, std::move(message), std::nullopt, false, std::move(cause)};
}

// The visibility commands answer this form: same two fields plus optional details.
inline AppError visibility_error_new(const char* code, std::string message,
                                     std::optional<Json> details = std::nullopt) {
  return AppError{code, std::move(message), std::move(details), true, {}};
}

// An answer or the failure. Never dropped unread: a caller passes it on with TRY, reports it,
// or says with a cast to void and a comment why the failure doesn't matter there.
template <class T>
class [[nodiscard]] Result : public std::expected<T, AppError> {
 public:
  using Base = std::expected<T, AppError>;
  using Base::Base;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<AppError> fail(const char* code, std::string message, std::string cause = {}) {
  return std::unexpected(app_error_new(code, std::move(message), std::move(cause)));
}
inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// The JSON rejection value of an error: {"code","message"} and, for visibility errors
// with details, "details" third. The cause stays out.
OrderedJson app_error_serialize(const AppError& e);

// "message (cause)" or just the message: one line for a log.
std::string app_error_log_text(const AppError& e);

}  // namespace orvanta

// Evaluates a Result; on failure returns its error from the enclosing function, otherwise
// the expression's value (nothing for a Status). For functions that answer Result or Status.
#define TRY(...)                                                      \
  ({                                                                  \
    auto&& orvanta_try_result_ = (__VA_ARGS__);                       \
    if (!orvanta_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(orvanta_try_result_).error()); \
    std::move(orvanta_try_result_).value();                           \
  })
