// What publications a content item, a project or an account has, counted from the publications
// and their targets themselves, so that impacts, delete blockers and the type lock always agree
// with what Publishing shows.
//
// A publication (a publishing job) is active while any of its targets is in an active state
// (scheduled on the platform, queued, dispatching, sending, processing, needing action or with an
// unknown outcome); once every target is published, failed or cancelled it is finished.
#pragma once

#include <cstdint>
#include <string>

#include "db.h"

namespace orvanta::backend {

struct PublicationCounts {
  std::int64_t active = 0, finished = 0;
  // Active ones with a target on its way to the platform or held there for its time (dispatching,
  // sending, processing, scheduled on the platform): archiving or deleting can't call those back.
  std::int64_t going_out = 0;
};

// The target states that still need work or an answer.
extern const char* const kActiveTargetStates;  // an SQL list: ('queued', …)

Result<PublicationCounts> content_publication_counts(Connection& conn, const std::string& project_id,
                                                     const std::string& content_id);
Result<PublicationCounts> project_publication_counts(Connection& conn, const std::string& project_id);

// Whether any target of the content reached its platform or may have (sending, processing,
// published, held for a time by the platform, or with an unknown outcome): from then on the
// platform holds the post as its type.
Result<bool> content_sent_to_platform(Connection& conn, const std::string& project_id, const std::string& content_id);

// Targets on one account that went to its platform (or may have) since `since`, by when they
// were sent or consented to: what a platform that counts posts per day has counted.
Result<std::int64_t> destination_posts_since(Connection& conn, const std::string& destination_id, std::uint64_t since);

// Active targets on the accounts of one sign-in.
Result<std::int64_t> connection_active_targets(Connection& conn, const std::string& connection_id);

// Active publications of the project whose revision uses the media.
Result<std::int64_t> media_active_publications(Connection& conn, const std::string& project_id,
                                               const std::string& media_id);

}  // namespace orvanta::backend
