// How the page sees an agent of a session: the agent view object of snapshots and agent events.
#pragma once

#include "base/error.h"
#include "sessions/record.h"

namespace orvanta {

struct OpenSession;

// The agent view of one record agent, from a copy of the session record and the live state of the
// open session.
Json agent_view_json(const OpenSession& session, const AgentMeta& agent, const SessionMeta& record);

}  // namespace orvanta
