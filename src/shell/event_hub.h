// Carries events from the backend to the page connections (the browser bridge's event streams
// and the window). Delivery never blocks the emitting thread: subscribers queue what they get.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"
#include "base/error.h"

namespace orvanta::shell {

// The label of the application's one window, which every backend event is addressed to.
inline constexpr std::string_view kMainWindow = "main";

class EventHub {
 public:
  // name, compact JSON payload
  using Subscriber = std::function<void(const std::string&, const std::string&)>;
  // An event whose payload carries raw bytes (`EventSink::emit_bytes`): name, the payload's other
  // members as a compact JSON object, the bytes.
  using BytesSubscriber = std::function<void(const std::string&, const std::string&, std::string_view)>;

  // With `bytes`, events that carry raw bytes come to it as they are; without, to `s` as text.
  std::uint64_t subscribe(Subscriber s, BytesSubscriber bytes = {});
  void unsubscribe(std::uint64_t id);

  // Delivers the event to the page connections when `target` is the main window's label.
  void emit_to(std::string_view target, std::string_view name, const Json& payload);
  // The same with the payload already written as compact JSON; subscribers get it as it is.
  void emit_text_to(std::string_view target, std::string_view name, const std::string& payload);
  // The same for a payload that carries raw bytes; its text is written once, and only when a
  // subscriber takes text.
  void emit_bytes_to(std::string_view target, std::string_view name, const std::string& head, std::string_view bytes);

  // The page's own listener registrations ("plugin:event|listen"): ids for unlisten.
  std::uint64_t listen(std::string event);
  void unlisten(const std::string& event, std::uint64_t id);
  std::size_t listener_count(const std::string& event) const;

 private:
  mutable std::mutex mu;
  std::uint64_t next = 1;
  struct Subscription {
    Subscriber text;
    BytesSubscriber bytes;
  };
  std::vector<std::shared_ptr<const Subscription>> current() const;
  // Calls `call` for each subscriber; one that throws (out of memory queuing, say) is said on
  // stderr and doesn't keep the event from the rest.
  template <class F>
  void each(const std::string& name, F&& call);
  std::map<std::uint64_t, std::shared_ptr<const Subscription>> subscribers;
  std::multimap<std::string, std::uint64_t> listeners;
};

// The event sink of the running application: every event goes to the window "main".
class HubEventSink : public EventSink {
 public:
  explicit HubEventSink(EventHub& hub) : hub(hub) {}
  void emit(std::string_view name, Json payload) override;
  void emit_text(std::string_view name, std::string payload) override;
  void emit_bytes(std::string_view name, const std::string& head, std::string_view bytes) override;

 private:
  EventHub& hub;
};

}  // namespace orvanta::shell
