/*
 * Fans backend events out to the subscribed page connections. HubEventSink drops invalid names and
 * passes the rest to the hub, whose emit methods write the payload if needed and call each
 * subscriber on the emitting thread. One mutex guards both the subscribers and the page's listener
 * registrations; the latter are only recorded and counted here and don't filter delivery.
 */
#include "shell/event_hub.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

namespace orvanta::shell {

std::uint64_t EventHub::subscribe(Subscriber s, BytesSubscriber bytes) {
  std::lock_guard lock(mu);
  // Subscriptions and listeners draw on the same counter, so an id is not shared between the two.
  auto id = next++;
  subscribers.emplace(id, std::make_shared<const Subscription>(Subscription{std::move(s), std::move(bytes)}));
  return id;
}

// Copies the list under the lock so that the callbacks run without it and may themselves
// subscribe, unsubscribe or emit. A subscriber removed meanwhile can still get an event whose copy
// was already taken; the shared pointer keeps its functions alive until then.
std::vector<std::shared_ptr<const EventHub::Subscription>> EventHub::current() const {
  std::vector<std::shared_ptr<const Subscription>> to;
  std::lock_guard lock(mu);
  to.reserve(subscribers.size());
  for (auto& [id, s] : subscribers) to.push_back(s);
  return to;
}

template <class F>
void EventHub::each(const std::string& name, F&& call) {
  for (auto& s : current()) {
    try {
      call(*s);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvanta: the event %s didn't reach a subscriber: %s\n", name.c_str(), e.what());
    }
  }
}

void EventHub::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mu);
  subscribers.erase(id);
}

void EventHub::emit_to(std::string_view target, std::string_view name, const Json& payload) {
  if (target != kMainWindow) return;
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    // Invalid UTF-8 in a string, say: the event is dropped, and said so.
    std::fprintf(stderr, "orvanta: the event %.*s was dropped: its payload can't be written: %s\n",
                 static_cast<int>(name.size()), name.data(), e.what());
    return;
  }
  emit_text_to(target, name, text);
}

void EventHub::emit_text_to(std::string_view target, std::string_view name, const std::string& text) {
  if (target != kMainWindow) return;
  std::string n(name);
  each(n, [&](const Subscription& s) { s.text(n, text); });
}

void EventHub::emit_bytes_to(std::string_view target, std::string_view name, const std::string& head,
                             std::string_view bytes) {
  if (target != kMainWindow) return;
  std::string n(name);
  // Filled by the first subscriber without a bytes function and reused by later ones.
  std::optional<std::string> text;
  each(n, [&](const Subscription& s) {
    if (s.bytes) {
      s.bytes(n, head, bytes);
      return;
    }
    if (!text) text = bytes_payload_text(head, bytes);
    s.text(n, *text);
  });
}

std::uint64_t EventHub::listen(std::string event) {
  std::lock_guard lock(mu);
  auto id = next++;
  listeners.emplace(std::move(event), id);
  return id;
}

void EventHub::unlisten(const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mu);
  auto [a, b] = listeners.equal_range(event);
  for (auto it = a; it != b; ++it)
    if (it->second == id) {
      // Erasing invalidates the iterator, so the search ends here. An id registered under another
      // event name is not found and nothing changes.
      listeners.erase(it);
      return;
    }
}

std::size_t EventHub::listener_count(const std::string& event) const {
  std::lock_guard lock(mu);
  return listeners.count(event);
}

void HubEventSink::emit(std::string_view name, Json payload) {
  // An invalid name is dropped without a message, and the emitter isn't told.
  if (!event_name_valid(name)) return;
  hub.emit_to(kMainWindow, name, payload);
}

void HubEventSink::emit_text(std::string_view name, std::string payload) {
  if (!event_name_valid(name)) return;
  hub.emit_text_to(kMainWindow, name, payload);
}

void HubEventSink::emit_bytes(std::string_view name, const std::string& head, std::string_view bytes) {
  if (!event_name_valid(name)) return;
  hub.emit_bytes_to(kMainWindow, name, head, bytes);
}

}  // namespace orvanta::shell
