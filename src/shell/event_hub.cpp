#include "shell/event_hub.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace orvanta::shell {

std::uint64_t EventHub::subscribe(Subscriber s) {
  std::lock_guard lock(mu);
  auto id = next++;
  subscribers.emplace(id, std::make_shared<Subscriber>(std::move(s)));
  return id;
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
  std::vector<std::shared_ptr<Subscriber>> to;
  {
    std::lock_guard lock(mu);
    for (auto& [id, s] : subscribers) to.push_back(s);
  }
  std::string n(name);
  for (auto& s : to) {
    try {
      (*s)(n, text);
    } catch (const std::exception& e) {
      // One subscriber failing (out of memory queuing it) doesn't keep the event from the rest.
      std::fprintf(stderr, "orvanta: the event %s didn't reach a subscriber: %s\n", n.c_str(), e.what());
    }
  }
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
      listeners.erase(it);
      return;
    }
}

std::size_t EventHub::listener_count(const std::string& event) const {
  std::lock_guard lock(mu);
  return listeners.count(event);
}

void HubEventSink::emit(std::string_view name, Json payload) {
  if (!event_name_valid(name)) return;
  hub.emit_to(kMainWindow, name, payload);
}

void HubEventSink::emit_text(std::string_view name, std::string payload) {
  if (!event_name_valid(name)) return;
  hub.emit_text_to(kMainWindow, name, payload);
}

}  // namespace orvanta::shell
