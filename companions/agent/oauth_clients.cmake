# orvanta's OAuth client registrations for plan sign-ins, one per plan whose provider publishes a
# standard flow for other applications. Empty (the default): the agent can't sign in to that
# plan. A client id is public; no client secret is ever built in.
set(ORVANTA_OAUTH_CLIENT_GITHUB_COPILOT "" CACHE STRING
  "OAuth client id of orvanta's GitHub app (device authorization) for the GitHub Copilot sign-in")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/oauth.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  ORVANTA_OAUTH_CLIENT_GITHUB_COPILOT="${ORVANTA_OAUTH_CLIENT_GITHUB_COPILOT}")
