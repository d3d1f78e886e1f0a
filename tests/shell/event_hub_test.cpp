/*
 * Tests how events travel from a sink through the hub to its subscribers. A HubEventSink checks
 * the name, turns the payload into text and hands it to the hub, which calls each subscriber
 * before emit returns, so tests can read the results straight away. Payloads may start as JSON
 * values, ready-made text or raw bytes, and sinks that take only values receive the last two
 * parsed. Listener registrations are counted by name, apart from the subscribers that receive
 * events.
 */
#include "shell/event_hub.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace orvanta::shell {
namespace {

// The callback holds a pointer to this object, so the recorder must stay in place while the hub
// can still deliver to it. The lock covers calls from several emitting threads; tests read `got`
// without it once emitting has ended.
struct Recorder {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;
  EventHub::Subscriber subscriber() {
    return [this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu);
      got.emplace_back(name, payload);
    };
  }
};

TEST(HubEventSink, DeliversValidNamesWithCompactPayloads) {
  EventHub hub;
  Recorder rec;
  hub.subscribe(rec.subscriber());
  HubEventSink sink(hub);
  sink.emit("session://agent", Json{{"b", 1}, {"a", Json::array({"x", nullptr})}});
  sink.emit("", Json(nullptr));
  sink.emit("caf\xc3\xa9://x", Json("t\u2019s"));
  ASSERT_EQ(rec.got.size(), 3u);
  // Keys come out sorted, "a" before "b", because the JSON object is an ordered map, whatever
  // order they were written in.
  EXPECT_EQ(rec.got[0], (std::pair<std::string, std::string>{"session://agent", R"({"a":["x",null],"b":1})"}));
  EXPECT_EQ(rec.got[1], (std::pair<std::string, std::string>{"", "null"}));
  EXPECT_EQ(rec.got[2].second, "\"t\u2019s\"");
}

// Emitting must not throw for bad input. A space or a dot makes a name invalid, and the byte 0xff
// is not UTF-8, so that payload can't be written as JSON. The final emit shows that the sink still
// works afterwards.
TEST(HubEventSink, DropsInvalidNamesAndUnwritablePayloadsSilently) {
  EventHub hub;
  Recorder rec;
  hub.subscribe(rec.subscriber());
  HubEventSink sink(hub);
  EXPECT_NO_THROW(sink.emit("session ://agent", Json(1)));
  EXPECT_NO_THROW(sink.emit("session.agent", Json(1)));
  EXPECT_NO_THROW(sink.emit("session://agent", Json(std::string("bad \xff text"))));
  EXPECT_TRUE(rec.got.empty());
  sink.emit("ok", Json(1));
  EXPECT_EQ(rec.got.size(), 1u);
}

TEST(EventHub, OnlyTheMainWindowIsATarget) {
  EventHub hub;
  Recorder rec;
  hub.subscribe(rec.subscriber());
  hub.emit_to("other", "x", Json(1));
  // The label match is case-sensitive, so "Main" is not the main window.
  hub.emit_to("Main", "x", Json(1));
  EXPECT_TRUE(rec.got.empty());
  hub.emit_to(kMainWindow, "x", Json(1));
  EXPECT_EQ(rec.got.size(), 1u);
}

TEST(EventHub, EverySubscriberOnceAThrowingOneDoesNotStopTheRest) {
  EventHub hub;
  Recorder a, b;
  // Subscribed ahead of the two recorders, so an exception that escaped the delivery loop would
  // keep events from them.
  hub.subscribe([](const std::string&, const std::string&) { throw std::runtime_error("gone"); });
  auto ida = hub.subscribe(a.subscriber());
  hub.subscribe(b.subscriber());
  HubEventSink sink(hub);
  EXPECT_NO_THROW(sink.emit("e", Json(1)));
  EXPECT_EQ(a.got.size(), 1u);
  EXPECT_EQ(b.got.size(), 1u);
  hub.unsubscribe(ida);
  sink.emit("e", Json(2));
  EXPECT_EQ(a.got.size(), 1u);
  EXPECT_EQ(b.got.size(), 2u);
}

TEST(EventHub, ListenerRegistrations) {
  EventHub hub;
  auto l1 = hub.listen("session://agent");
  auto l2 = hub.listen("session://agent");
  auto l3 = hub.listen("other");
  // The same name can be listened to twice; each registration has its own id and is removed
  // separately.
  EXPECT_NE(l1, l2);
  EXPECT_EQ(hub.listener_count("session://agent"), 2u);
  hub.unlisten("other", l1);  // the wrong name removes nothing
  EXPECT_EQ(hub.listener_count("session://agent"), 2u);
  hub.unlisten("session://agent", l1);
  EXPECT_EQ(hub.listener_count("session://agent"), 1u);
  hub.unlisten("other", l3);
  EXPECT_EQ(hub.listener_count("other"), 0u);
}

// Changing the subscriber list during delivery must neither lose nor repeat an event for a
// subscriber that stays: 4 threads with 500 events each give exactly 2000.
TEST(EventHub, ManyThreadsEmitWhileSubscribersComeAndGo) {
  EventHub hub;
  Recorder steady;
  hub.subscribe(steady.subscriber());
  HubEventSink sink(hub);
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      auto id = hub.subscribe([](const std::string&, const std::string&) {});
      hub.unsubscribe(id);
    }
  });
  std::vector<std::thread> emitters;
  for (int t = 0; t < 4; ++t)
    emitters.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) sink.emit("session://agent", Json{{"t", t}, {"i", i}});
    });
  for (auto& e : emitters) e.join();
  // Set only after the emitters have finished, so the list keeps changing throughout their run,
  // and before churn.join(), which would otherwise never return.
  done = true;
  churn.join();
  EXPECT_EQ(steady.got.size(), 2000u);
}

TEST(HubEventSink, TextPayloadsReachSubscribersAsTheyAre) {
  EventHub hub;
  Recorder rec;
  hub.subscribe(rec.subscriber());
  HubEventSink sink(hub);
  sink.emit_text("session://pty", R"({"agentId":"a1","at":0,"data":"Zm8="})");
  sink.emit_text("session pty", "1");  // an invalid name is dropped here too
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_EQ(rec.got[0],
            (std::pair<std::string, std::string>{"session://pty", R"({"agentId":"a1","at":0,"data":"Zm8="})"}));
}

// A sink that only takes values gets text payloads parsed; text that isn't JSON goes nowhere.
TEST(EventSink, TextPayloadsReachValueSinksParsed) {
  // Overrides only the value form, so the calls below go through the base class's emit_text, which
  // parses first. Of the three texts, one is cut short and one holds a byte that isn't UTF-8,
  // leaving a single delivery.
  struct Values : EventSink {
    std::vector<std::pair<std::string, Json>> got;
    void emit(std::string_view name, Json payload) override { got.emplace_back(std::string(name), std::move(payload)); }
  } sink;
  sink.emit_text("x", R"({"b":[1,"t"],"a":null})");
  sink.emit_text("x", "{\"a\":");
  sink.emit_text("x", "\"bad \xff\"");
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(sink.got[0].second, (Json{{"a", nullptr}, {"b", Json::array({1, "t"})}}));
}

// Events that carry raw bytes: a subscriber that takes bytes gets them as they are (any byte,
// none changed); one that takes text gets the payload with "data" as Base64, the same text for
// every such subscriber; a sink that only takes values gets it parsed.
TEST(HubEventSink, ByteEventsReachByteSubscribersAsTheyAreAndTextOnesAsBase64) {
  EventHub hub;
  Recorder text_a, text_b;
  std::vector<std::tuple<std::string, std::string, std::string>> raw;
  hub.subscribe(text_a.subscriber());
  // The second callback makes this a byte subscriber. It gets the head text and the bytes
  // separately, and copies the view into a string to keep it.
  hub.subscribe([](const std::string&, const std::string&) {},
                [&](const std::string& name, const std::string& head, std::string_view bytes) {
                  raw.emplace_back(name, head, std::string(bytes));
                });
  hub.subscribe(text_b.subscriber());
  HubEventSink sink(hub);
  // The length is given because the second byte is zero. The mix of non-UTF-8, control and quote
  // bytes would show any escaping or conversion.
  const std::string bytes("\xff\0\xfe\x1b[\"", 6);
  sink.emit_bytes("session://pty", R"({"agentId":"a1","at":7})", bytes);
  sink.emit_bytes("session pty", "{}", "x");  // an invalid name is dropped here too
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], std::make_tuple(std::string("session://pty"), std::string(R"({"agentId":"a1","at":7})"), bytes));
  ASSERT_EQ(text_a.got.size(), 1u);
  EXPECT_EQ(text_a.got, text_b.got);
  // The six bytes encode in two groups of three: ff 00 fe gives "/wD+" and 1b 5b 22 gives "G1si",
  // so no padding is needed.
  EXPECT_EQ(text_a.got[0].second, R"({"agentId":"a1","at":7,"data":"/wD+G1si"})");

  struct Values : EventSink {
    std::vector<Json> got;
    void emit(std::string_view, Json payload) override { got.push_back(std::move(payload)); }
  } values;
  values.emit_bytes("x", R"({"at":1})", "foo");
  ASSERT_EQ(values.got.size(), 1u);
  EXPECT_EQ(values.got[0], (Json{{"at", 1}, {"data", "Zm9v"}}));
}

// The data member goes in before the object's closing brace, with a comma only if the object
// already has members. A brace inside a string, as in {"a":"}"}, must not be taken for the end,
// and whitespace before the real one is dropped. One, two and three bytes cover both padding
// lengths and none.
TEST(EventSink, BytesPayloadTextAddsDataLast) {
  struct Case {
    std::string head, bytes, text;
  } cases[] = {
      {"{}", "", R"({"data":""})"},
      {"{ }", "f", R"({"data":"Zg=="})"},
      {R"({"a":"}"})", "fo", R"({"a":"}","data":"Zm8="})"},
      {"{\"a\":[1,{}] \n}", "foo", "{\"a\":[1,{}],\"data\":\"Zm9v\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_payload_text(c.head, c.bytes), c.text) << c.head;
    // Parsing with exceptions turned off returns a discarded value on bad text, so a malformed
    // result fails this check instead of throwing.
    EXPECT_FALSE(Json::parse(bytes_payload_text(c.head, c.bytes), nullptr, false).is_discarded()) << c.head;
  }
}

}  // namespace
}  // namespace orvanta::shell
