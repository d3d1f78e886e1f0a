/*
 * Sends one account call to the page as an event and blocks the calling thread until the page
 * answers or the wait runs out. The request leaves a slot in the runtime's pending table under a
 * random id and sleeps on it; the reply takes the slot out by that id, fills it and wakes the
 * sleeper. The table's lock and a slot's lock are never held together.
 */
#include "sessions/panel/account_proxy.h"

#include "base/random.h"
#include "sessions/runtime.h"

namespace orvanta {

void AccountPending::put(const std::string& req_id, std::shared_ptr<AccountReplySlot> slot) {
  std::lock_guard lock(mu);
  entries.insert_or_assign(req_id, std::move(slot));
}

void AccountPending::drop(std::string_view req_id, const std::shared_ptr<AccountReplySlot>& slot) {
  std::lock_guard lock(mu);
  if (auto it = entries.find(req_id); it != entries.end() && it->second == slot) entries.erase(it);
}

std::shared_ptr<AccountReplySlot> AccountPending::take(std::string_view req_id) {
  std::lock_guard lock(mu);
  auto it = entries.find(req_id);
  if (it == entries.end()) return nullptr;
  auto slot = std::move(it->second);
  entries.erase(it);
  return slot;
}

std::size_t AccountPending::size() const {
  std::lock_guard lock(mu);
  return entries.size();
}

Result<AccountReply> account_proxy_request(SessionRuntime& rt, std::string_view user_id, AccountOp op,
                                           std::string_view project_id, std::optional<Json> body,
                                           std::chrono::milliseconds wait) {
  const std::string req_id = random_hex(16);
  auto slot = std::make_shared<AccountReplySlot>();
  // Registered before the event goes out, since a page that answers at once would otherwise find
  // no entry.
  rt.account_pending.put(req_id, slot);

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
    // Set under the slot's lock, so a reply that comes later is refused and not reported as handed
    // over.
    slot->waiter_gone = true;
  }
  // After a reply the entry is gone already; this clears the table after a timeout.
  rt.account_pending.drop(req_id, slot);
  if (!reply)
    return fail("account_unavailable",
                "orvanta couldn’t reach your account: open the orvanta app, signed in as the person this session "
                "belongs to, and try again.");
  return std::move(*reply);
}

bool visibility_account_reply(SessionRuntime& rt, std::string_view req_id, std::uint16_t status, Json body) {
  std::shared_ptr<AccountReplySlot> slot = rt.account_pending.take(req_id);
  if (!slot) return false;
  {
    std::lock_guard lock(slot->mu);
    if (slot->waiter_gone || slot->reply) return false;
    slot->reply = AccountReply{status, std::move(body)};
  }
  slot->ready.notify_all();
  return true;
}

}  // namespace orvanta
