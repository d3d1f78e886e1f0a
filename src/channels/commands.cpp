// The channel-token commands. The broker behind them isn't built yet, so each body says so with
// the "unsupported" error.
#include "channels/commands.h"

#include "app/commands.h"
#include "channels/args.h"

namespace orvanta {

void register_channel_commands(CommandTable& t) {
  using namespace arg;
  constexpr auto pool = RunsOn::BlockingPool;
  auto body = [](auto&&...) -> Result<CommandOutput> {
    return std::unexpected(not_built_yet("Channel token handling"));
  };
  t.add(command("channels_call", pool, body, channel_store, record("request", call_request_read)));
  t.add(command("channels_probe", pool, body, channel_store, text("userId"), list("connections", conn_ref_read),
                texts("destinations")));
  t.add(command("channels_forget", pool, body, channel_store, text("userId"), list("connections", conn_ref_read),
                texts("destinations")));
}

}  // namespace orvanta
