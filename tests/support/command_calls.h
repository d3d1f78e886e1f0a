// Commands called as the page calls them: through the shell's command table, the answer awaited
// for up to a minute.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/commands.h"
#include "shell/commands.h"

namespace orvanta::testing {

inline Reply command_call(RunningApp* app, const std::string& cmd, Json args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  Invocation inv;
  inv.cmd = cmd;
  inv.args = std::move(args);
  inv.app = app;
  inv.reply = [promise](Reply r) { promise->set_value(std::move(r)); };
  EXPECT_TRUE(ipc_invoke_handler(shell::command_table(), std::move(inv))) << cmd;
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << cmd << " didn't answer within a minute";
    return Reply::reject_text("no answer");
  }
  return future.get();
}

// The answer of a call expected to succeed; null when it didn't.
inline Json command_ok(RunningApp* app, const std::string& cmd, Json args) {
  Reply r = command_call(app, cmd, std::move(args));
  EXPECT_EQ(r.kind, Reply::Kind::Value) << cmd << ": " << r.text;
  return r.kind == Reply::Kind::Value ? Json::parse(r.text) : Json();
}

// The error of a call expected to be refused; null when it wasn't.
inline Json command_refused(RunningApp* app, const std::string& cmd, Json args) {
  Reply r = command_call(app, cmd, std::move(args));
  EXPECT_EQ(r.kind, Reply::Kind::Reject) << cmd << ": " << r.text;
  return r.kind == Reply::Kind::Reject ? Json::parse(r.text) : Json();
}

}  // namespace orvanta::testing
