#include "sessions/panel/account_proxy.h"

#include "base/random.h"
#include "sessions/runtime.h"

namespace orvanta {

Result<AccountReply> account_proxy_request(SessionRuntime& rt, std::string_view user_id, AccountOp op,
                                           std::string_view project_id, std::optional<Json> body,
                                           std::chrono::milliseconds wait) {
  const std::string req_id = random_hex(16);
  auto slot = std::make_shared<AccountReplySlot>();
  AccountPending& pending = rt.account_pending;
  {
    std::lock_guard lock(pending.mu);
    pending.entries.insert_or_assign(req_id, slot);
  }

  Json payload = Json::object();
  payload["reqId"] = req_id;
  payload["op"] = op == AccountOp::Save ? "save" : "settings";
  payload["userId"] = std::string(user_id);
  payload["projectId"] = std::string(project_id);
  if (body) payload["body"] = std::move(*body);
  rt.sink().emit("visibility://account", std::move(payload));

  std::optional<AccountReply> reply;
  {
    std::unique_lock lock(slot->mu);
    slot->ready.wait_until(lock, std::chrono::steady_clock::now() + wait, [&] { return slot->reply.has_value(); });
    reply = std::move(slot->reply);
    slot->waiter_gone = true;
  }
  {
    std::lock_guard lock(pending.mu);
    if (auto it = pending.entries.find(req_id); it != pending.entries.end() && it->second == slot)
      pending.entries.erase(it);
  }
  if (!reply)
    return fail("account_unavailable",
                "orvanta couldn’t reach your account: open the orvanta app, signed in as the person this session "
                "belongs to, and try again.");
  return std::move(*reply);
}

bool visibility_account_reply(SessionRuntime& rt, std::string_view req_id, std::uint16_t status, Json body) {
  std::shared_ptr<AccountReplySlot> slot;
  {
    AccountPending& pending = rt.account_pending;
    std::lock_guard lock(pending.mu);
    auto it = pending.entries.find(req_id);
    if (it == pending.entries.end()) return false;
    slot = std::move(it->second);
    pending.entries.erase(it);
  }
  {
    std::lock_guard lock(slot->mu);
    if (slot->waiter_gone || slot->reply) return false;
    slot->reply = AccountReply{status, std::move(body)};
  }
  slot->ready.notify_all();
  return true;
}

}  // namespace orvanta
