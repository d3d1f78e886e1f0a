#include "visibility/notify.h"

namespace orvanta {

// Kept proposals aren't part of this build yet, so there is no proposal view to bring up to date.
void session_refresh_proposal_views(const std::shared_ptr<OpenSession>&, const std::filesystem::path&, bool) {}

}  // namespace orvanta
