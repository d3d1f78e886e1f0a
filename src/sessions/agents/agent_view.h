// How the page sees an agent of a session: the agent view object of snapshots and agent events.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sessions/store/record.h"

namespace orvanta {

class OpenSession;

// The agent view of one record agent, from a copy of the session record and the live state of the
// open session.
Json agent_view_json(const OpenSession& session, const AgentMeta& agent, const SessionMeta& record);

// `session://agent` {sessionId, agent} for the first record agent with the id, built from a copy of
// the record taken under the record lock and released before the view is built. Nothing when the
// record has no such agent.
void agent_event_emit(const OpenSession& session, std::string_view agent_id);

}  // namespace orvanta
