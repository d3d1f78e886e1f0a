// Account calls made for agents through the page, which alone holds the account's tokens: the
// desktop emits "visibility://account" with a request id and waits for the page to answer with
// `visibility_account_reply`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvanta {

class SessionRuntime;

// What the page got from the backend service: its HTTP status (0 when it got no answer) and its
// JSON body (null when there was none).
struct AccountReply {
  std::uint16_t status = 0;
  Json body;
};

// The room for the one reply a request can receive. Handing a reply over never waits.
struct AccountReplySlot {
  std::mutex mu;
  std::condition_variable ready;
  std::optional<AccountReply> reply;
  bool waiter_gone = false;
};

// Requests waiting for the page, by request id. The lock is held only to insert or remove one
// entry, never while waiting or emitting.
class AccountPending {
 public:
  void put(const std::string& req_id, std::shared_ptr<AccountReplySlot> slot);
  // Removes the entry of `req_id` while it is still `slot` (a later request may have taken the id).
  void drop(std::string_view req_id, const std::shared_ptr<AccountReplySlot>& slot);
  // Takes the entry of `req_id` out; null when there is none.
  std::shared_ptr<AccountReplySlot> take(std::string_view req_id);
  std::size_t size() const;

 private:
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<AccountReplySlot>, std::less<>> entries;
};

enum class AccountOp { Settings, Save };

// How long a caller waits for the page: reading the AI-answers settings, and saving a check.
constexpr std::chrono::seconds kAccountSettingsWait{20};
constexpr std::chrono::seconds kAccountSaveWait{90};

// Asks the page to make the call as `user_id` and waits up to `wait` for its reply, which comes
// back unchanged whatever its status. Without one: account_unavailable.
Result<AccountReply> account_proxy_request(SessionRuntime& rt, std::string_view user_id, AccountOp op,
                                           std::string_view project_id, std::optional<Json> body,
                                           std::chrono::milliseconds wait);

// The page's reply: true when it was handed to a waiting request, false for an id that was never
// issued, was already answered or whose waiter gave up.
bool visibility_account_reply(SessionRuntime& rt, std::string_view req_id, std::uint16_t status, Json body);

}  // namespace orvanta
