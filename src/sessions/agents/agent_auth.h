// The agents' sign-in of each session: the tokens of a backend CLI session that the page creates
// for a session and the desktop keeps in `<app data>/agent-auth/<sessionId>/credentials.json`
// for the orvanta command-line client. The folder is the owner's alone (0700, file 0600).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sessions/args.h"

namespace orvanta {

class SessionRuntime;

// `<app data>/agent-auth/<sessionId>`; pure path arithmetic, the id isn't checked.
std::filesystem::path agent_auth_dir(const std::filesystem::path& data_dir, std::string_view session_id);

// The `default` profile of `<folder>/credentials.json`; an `io` error when the file is missing,
// unreadable, not JSON or holds no usable profile.
Result<Credentials> agent_auth_read(const std::filesystem::path& folder);

// The exact bytes of credentials.json for these credentials (keys sorted, two-space indentation,
// no final line feed).
std::string agent_auth_file_text(const Credentials& c);

// The credentials as a command result, keys in declaration order.
OrderedJson credentials_ordered_json(const Credentials& c);
// The credentials as a generic JSON value, keys sorted: credentials_json (base/agent_credentials.h).

// Whether an API URL may carry tokens: https to any host, plain http only to this computer
// (localhost, 127.0.0.0/8, [::1]).
bool api_url_transport_safe(std::string_view url);

// `agent_auth_set`: stores the sign-in of an open session, sets the session's `agent_auth` flag,
// and answers the previous sign-in when it belonged to another backend session (keys in
// declaration order), else null.
Result<OrderedJson> agent_auth_set(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                                   const Credentials& credentials);

// `agent_auth_forget`: removes the session's folder unless it holds another backend session's
// sign-in; true when the folder is gone afterwards.
Result<bool> agent_auth_forget(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                               const std::string& backend_session_id);

// `agent_auth_leftovers`: [{credentials, sessionId}] for the folders of sessions that aren't open;
// folders whose credentials can't be read are removed on the way.
Result<Json> agent_auth_leftovers(const std::shared_ptr<SessionRuntime>& rt);

}  // namespace orvanta
