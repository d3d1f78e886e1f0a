#include "base/error.h"

namespace orvanta {

OrderedJson app_error_serialize(const AppError& e) {
  OrderedJson out = OrderedJson::object();
  out["code"] = e.code ? e.code : "internal";
  out["message"] = e.message;
  // Details can carry text from files or processes; bytes that aren't UTF-8 are replaced
  // rather than making the error itself fail.
  if (e.visibility && e.details)
    out["details"] = OrderedJson::parse(e.details->dump(-1, ' ', false, Json::error_handler_t::replace));
  return out;
}

std::string app_error_log_text(const AppError& e) {
  if (e.cause.empty()) return e.message;
  return e.message + " (" + e.cause + ")";
}

}  // namespace orvanta
