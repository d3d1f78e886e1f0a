// The channel-token commands of the page: each runs on its own blocking-pool thread with the
// shared store.
#include "channels/commands.h"

#include "app/commands.h"
#include "channels/args.h"
#include "channels/calls.h"
#include "channels/probe.h"
#include "channels/store.h"

namespace orvanta {

// Each entry pairs a function with the decoders of its arguments. The decoders stand in the order
// of the function's parameters, so a new parameter needs its decoder at the same place.
void register_channel_commands(CommandTable& t) {
  using namespace arg;
  constexpr auto pool = RunsOn::BlockingPool;
  t.add(command(
      "channels_call", pool,
      [](std::shared_ptr<ChannelTokenStore> store, CallRequest request) -> Result<CommandOutput> {
        // The function owns a shared pointer to the store, which keeps the store alive for the
        // whole call although channels_call takes only a reference.
        return CommandOutput(TRY(channels_call(*store, std::move(request))));
      },
      channel_store, record("request", call_request_read)));
  // Connections are read as ConnRef, so the page may send plain id strings or objects with a
  // provider; destinations are plain strings.
  t.add(command(
      "channels_probe", pool,
      [](std::shared_ptr<ChannelTokenStore> store, std::string user_id, std::vector<ConnRef> connections,
         std::vector<std::string> destinations) -> Result<CommandOutput> {
        return CommandOutput(TRY(channels_probe(*store, user_id, connections, destinations)));
      },
      channel_store, text("userId"), list("connections", conn_ref_read), texts("destinations")));
  // Takes the same arguments as channels_probe, so the page can pass one selection to either.
  t.add(command(
      "channels_forget", pool,
      [](std::shared_ptr<ChannelTokenStore> store, std::string user_id, std::vector<ConnRef> connections,
         std::vector<std::string> destinations) -> Result<CommandOutput> {
        return CommandOutput(TRY(channels_forget(*store, user_id, connections, destinations)));
      },
      channel_store, text("userId"), list("connections", conn_ref_read), texts("destinations")));
}

}  // namespace orvanta
