/*
 * Builds the rejection object in insertion order, a null code becoming "internal" and details
 * crossing between JSON types as text.
 */
#include "app/error.h"

namespace orvanta {

OrderedJson app_error_serialize(const AppError& e) {
  OrderedJson out = OrderedJson::object();
  out["code"] = e.code ? e.code : "internal";
  out["message"] = e.message;
  if (e.visibility && e.details) out["details"] = OrderedJson::parse(e.details->dump());
  return out;
}

}  // namespace orvanta
