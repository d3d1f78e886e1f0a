// The plugin groups as the shell registers them, and the small groups: app, event, process,
// dialog, updater, single-instance.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "shell/app.h"
#include "shell/grants.h"
#include "shell/plugins/path.h"
#include "shell/shell.h"

namespace orvanta::shell {
namespace {

// Runs the registered groups on an application handle without a window. The data folder is a
// made-up path and the resource folder is empty, meaning unknown. app is declared before plugins,
// so the groups are destroyed first, while the handle they were initialised with still exists.
struct Harness {
  std::unique_ptr<AppHandle> app = std::make_unique<AppHandle>(std::make_shared<AppConfig>(app_config_builtin()),
                                                               "/nonexistent/data", std::filesystem::path());
  PluginSet plugins = plugins_builtin({"orvanta"});
  Harness() {
    for (auto& p : plugins.all()) p->init(*app);
  }
  // Goes straight to the group's handle, with no grant check on the way; this is why a call the
  // page may not make, such as process|exit, can be tested here. The group has to be a registered
  // one, because the pointer is used whatever the expectation finds.
  Reply call(const std::string& group, const std::string& command, Json args = Json::object()) {
    Plugin* p = plugins.find(group);
    EXPECT_NE(p, nullptr) << group;
    PluginCall c;
    c.name = "plugin:" + group + "|" + command;
    c.command = command;
    c.args = std::move(args);
    c.app = app.get();
    return p->handle(c);
  }
  // A Value reply carries JSON text, so it's parsed and callers compare JSON values rather than
  // their spelling.
  Json ok(const std::string& group, const std::string& command, Json args = Json::object()) {
    auto r = call(group, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Value) << group << "|" << command << ": " << r.text;
    return Json::parse(r.text);
  }
  // A rejection is a JSON string. Parsing it removes the quotes and escapes, and get would throw
  // if a group ever rejected with something other than a string.
  std::string refused(const std::string& group, const std::string& command, Json args = Json::object()) {
    auto r = call(group, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Reject) << group << "|" << command << ": " << r.text;
    return Json::parse(r.text).get<std::string>();
  }
};

TEST(PluginsBuiltin, GroupsInRegistrationOrder) {
  Harness h;
  std::vector<std::string> names;
  for (auto& p : h.plugins.all()) names.emplace_back(p->name());
  // The order counts as well as the names, since the harness initialises the groups in this same
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "dialog", "fs", "opener", "store", "sql",
                                             "updater", "process", "app", "event", "window", "webview", "path",
                                             "resources", "image", "menu", "tray"}));
}

TEST(PluginsBuiltin, EveryGroupAnswersAnUnknownCommand) {
  Harness h;
  for (auto& p : h.plugins.all()) {
    std::string group(p->name());
    // The answer repeats the full name of the call, so each group has to put its own name into it.
    EXPECT_EQ(h.refused(group, "no_such_command"), "Command plugin:" + group + "|no_such_command not found");
  }
  // get_current and open are known to other groups, deep-link and dialog, but a command is looked
  // up only in the group it was sent to.
  for (const char* cmd : {"lock", "get_current", "open"})
    EXPECT_EQ(h.refused("single-instance", cmd), std::string("Command plugin:single-instance|") + cmd + " not found");
}

TEST(PluginsBuiltin, GroupsNotBuiltYetSaySo) {
  Harness h;
  // open and save are known commands that can't be carried out here, and their refusal has to
  // mention a window. Only that word is checked, so the sentence may be reworded. ask is unknown
  // to the group and gets the ordinary "not found" answer instead.
  auto why = h.refused("dialog", "open", {{"options", {{"directory", true}, {"multiple", false}}}});
  EXPECT_NE(why.find("window"), std::string::npos) << why;
  EXPECT_NE(h.refused("dialog", "save").find("window"), std::string::npos);
  EXPECT_EQ(h.refused("dialog", "ask"), "Command plugin:dialog|ask not found");
}

TEST(PluginsBuiltin, AppAnswersFromTheConfiguration) {
  Harness h;
  const auto& config = h.app->config();
  EXPECT_EQ(h.ok("app", "version"), Json(config.version));
  // Together with the line above, this ties the configured version to the one compiled in: if
  // either is changed alone, the test fails.
  EXPECT_EQ(h.ok("app", "version"), Json(ORVANTA_VERSION));
  EXPECT_EQ(h.ok("app", "name"), Json("orvanta"));
  EXPECT_EQ(h.ok("app", "identifier"), Json("com.orvanta.app"));
  EXPECT_EQ(h.ok("app", "shell_version"), Json(config.version));
  EXPECT_EQ(h.ok("app", "bundle_type"), Json(nullptr));
  EXPECT_EQ(h.ok("app", "supports_multiple_windows"), Json(false));
  EXPECT_EQ(h.refused("app", "exit"), "Command plugin:app|exit not found");
}

TEST(PluginsBuiltin, EventListenUnlistenAndEmitGoThroughTheHub) {
  Harness h;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;
  // Subscribers see emitted events whether or not the page listens for them. The callback locks
  // while it appends, but the checks below read the list without the lock, so an emit has to be
  // delivered by the time its call answers.
  h.app->events().subscribe([&](const std::string& n, const std::string& p) {
    std::lock_guard lock(mu);
    got.emplace_back(n, p);
  });
  // listen answers a numeric id, and unlisten needs that id together with the event's name. The
  // hub's listener count goes from 0 to 1 and back, which shows that the right entry was removed.
  auto id = h.ok("event", "listen", {{"event", "deep-link://new-url"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_TRUE(id.is_number_unsigned());
  EXPECT_EQ(h.app->events().listener_count("deep-link://new-url"), 1u);
  EXPECT_EQ(h.ok("event", "unlisten", {{"event", "deep-link://new-url"}, {"eventId", id}}), Json(nullptr));
  EXPECT_EQ(h.app->events().listener_count("deep-link://new-url"), 0u);

  h.ok("event", "emit", {{"event", "page-note"}, {"payload", {{"a", 1}}}});
  // A target may be an object with a label or a bare string. Three events are sent but two arrive:
  // the one for "other" is answered with success and dropped, as no such window exists. A missing
  // payload arrives as the text "null".
  h.ok("event", "emit_to", {{"target", {{"kind", "AnyLabel"}, {"label", "main"}}}, {"event", "to-main"}});
  h.ok("event", "emit_to", {{"target", "other"}, {"event", "to-other"}, {"payload", 1}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::pair<std::string, std::string>{"page-note", R"({"a":1})"}));
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"to-main", "null"}));

  // The blank and the "!" are both outside the permitted characters; the refusal names the
  // argument at fault.
  EXPECT_EQ(h.refused("event", "listen", {{"event", "bad name!"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}),
            "invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, "
            "`/`, `:` and `_`.");
  EXPECT_EQ(h.refused("event", "listen", {{"event", "x"}, {"target", {{"kind", "Any"}}}}),
            "invalid args `handler` for command `listen`: command listen missing required key handler");
  EXPECT_EQ(h.refused("event", "unlisten", {{"event", "x"}}),
            "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId");
}

TEST(PluginsBuiltin, ProcessRestartAndExitReachTheEventLoop) {
  {
    // Each half has its own harness, because a restart requested here would still be set in the
    // second half, which expects it unset. A restart leaves exit code 0 and the flag; a plain exit
    // leaves its own code and no flag.
    Harness h;
    EXPECT_EQ(h.ok("process", "restart"), Json(nullptr));
    EXPECT_TRUE(h.app->restart_requested());
    EXPECT_EQ(h.app->wait_for_exit_request(), 0);
  }
  {
    Harness h;
    EXPECT_EQ(h.refused("process", "exit"),
              "invalid args `code` for command `exit`: command exit missing required key code");
    // The text "1" isn't converted to a number.
    EXPECT_EQ(h.refused("process", "exit", {{"code", "1"}}),
              "invalid args `code` for command `exit`: invalid type: string \"1\", expected i32");
    EXPECT_EQ(h.ok("process", "exit", {{"code", 3}}), Json(nullptr));
    EXPECT_FALSE(h.app->restart_requested());
    // The request is made before the wait, on the same thread, so the wait finds it already there
    // and returns its code.
    EXPECT_EQ(h.app->wait_for_exit_request(), 3);
  }
}

// Every granted shell call reaches a group that knows it: none answers "not found".
TEST(PluginsBuiltin, EveryGrantedCallHasAGroupThatKnowsIt) {
  Harness h;
  for (const auto& name : grant_table_builtin().granted) {
    auto bar = name.find('|');
    std::string group = name.substr(7, bar - 7), command = name.substr(bar + 1);
    Plugin* p = h.plugins.find(group);
    // Comes before the skip below, so even the groups that aren't called here are checked for
    // being registered.
    ASSERT_NE(p, nullptr) << name;
    if (group == "single-instance" || group == "process" || group == "updater" || group == "dialog" ||
        group == "window" || group == "webview" || group == "sql" || group == "deep-link")
      continue;  // these act on the system; their own tests call them
    // The arguments are left empty on purpose: a refusal over a missing argument still proves that
    // the command is known, and only "not found" counts as a failure.
    auto r = h.call(group, command, Json::object());
    if (r.kind == Reply::Kind::Reject) EXPECT_EQ(r.text.find("not found"), std::string::npos) << name << ": " << r.text;
  }
}

TEST(PathPlugin, LexicalAnswers) {
  Harness h;
  // The answers come from the text of the path alone; none of these files has to exist. A trailing
  // slash is ignored, unlike in std::filesystem, where "/home/me/folder/" has an empty file name.
  // In normalize, "a/../.." becomes "..": the first ".." cancels "a" and the second has nothing
  // left to cancel. In join, "/a", "b/", "../c", "d.txt" gives "/a/b/../c/d.txt" and then
  // "/a/c/d.txt", while an absolute part such as "/abs" discards what came before it.
  struct Case {
    std::string command;
    Json args;
    Json answer;
  } cases[] = {
      {"basename", {{"path", "/home/me/clip.mp4"}}, "clip.mp4"},
      {"basename", {{"path", "/home/me/clip.mp4"}, {"ext", ".mp4"}}, "clip"},
      {"basename", {{"path", "/home/me/folder/"}}, "folder"},
      {"basename", {{"path", "relative"}, {"ext", nullptr}}, "relative"},
      {"dirname", {{"path", "/home/me/clip.mp4"}}, "/home/me"},
      {"dirname", {{"path", "/home/me/folder/"}}, "/home/me"},
      {"dirname", {{"path", "/top"}}, "/"},
      {"dirname", {{"path", "a/b"}}, "a"},
      {"extname", {{"path", "/home/me/clip.tar.gz"}}, "gz"},
      {"extname", {{"path", "image.PNG"}}, "PNG"},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"is_absolute", {{"path", ""}}, false},
      {"normalize", {{"path", "/a/./b/../c//d/"}}, "/a/c/d"},
      {"normalize", {{"path", "a/../.."}}, ".."},
      {"normalize", {{"path", ""}}, "."},
      {"join", {{"paths", {"/a", "b/", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"join", {{"paths", {"a", "", "/abs", "x"}}}, "/abs/x"},
      {"resolve", {{"paths", {"/a", "b", ".."}}}, "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.ok("path", c.command, c.args), c.answer) << c.command << " " << c.args.dump();

  // Unlike join, resolve makes relative parts absolute by starting from the current folder.
  auto here = h.ok("path", "resolve", {{"paths", {"x", "y"}}}).get<std::string>();
  EXPECT_EQ(here, (std::filesystem::current_path() / "x" / "y").string());
}

TEST(PathPlugin, RefusalsAreSentences) {
  Harness h;
  // std::filesystem would answer an empty file name here, an empty parent for "file.txt" and "/"
  // as the parent of "/". Each of these has to become a refusal instead of an answer the page
  // could take for a real path.
  EXPECT_EQ(h.refused("path", "basename", {{"path", "/"}}), "The path \"/\" has no file name.");
  EXPECT_EQ(h.refused("path", "dirname", {{"path", "file.txt"}}), "The path \"file.txt\" has no parent folder.");
  EXPECT_EQ(h.refused("path", "dirname", {{"path", "/"}}), "The path \"/\" has no parent folder.");
  // A leading dot belongs to the name, so ".bashrc" has no extension.
  EXPECT_EQ(h.refused("path", "extname", {{"path", "/home/.bashrc"}}), "The path \"/home/.bashrc\" has no extension.");
  EXPECT_EQ(h.refused("path", "extname", {{"path", "Makefile"}}), "The path \"Makefile\" has no extension.");
  EXPECT_EQ(h.refused("path", "join", {{"paths", "a"}}),
            "invalid args `paths` for command `join`: invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(h.refused("path", "basename", Json::object()),
            "invalid args `path` for command `basename`: command basename missing required key path");
  EXPECT_EQ(h.refused("path", "resolve_directory", {{"directory", 99}}),
            "This build of orvanta has no folder number 99.");
}

TEST(PathPlugin, ResolvesTheApplicationsFolders) {
  Harness h;
  // Folders are asked for by number: 14 answers the handle's data folder, 12 the system's
  // temporary folder and 11 the resource folder. A given path is appended and the result
  // normalised, so "logs/../store.json" loses its first two parts.
  EXPECT_EQ(h.ok("path", "resolve_directory", {{"directory", 14}}), "/nonexistent/data");
  EXPECT_EQ(h.ok("path", "resolve_directory", {{"directory", 14}, {"path", "logs/../store.json"}}),
            "/nonexistent/data/store.json");
  EXPECT_EQ(h.ok("path", "resolve_directory", {{"directory", 12}}),
            std::filesystem::temp_directory_path().lexically_normal().string());
  // No resource folder is known to this handle.
  EXPECT_EQ(h.refused("path", "resolve_directory", {{"directory", 11}}),
            "The resource folder can’t be determined here.");
}

TEST(ResourcesPlugin, ClosesWhatIsOpenOnce) {
  Harness h;
  auto table = h.app->state().get<ResourceTable>();
  ASSERT_NE(table, nullptr);
  auto object = std::make_shared<int>(7);
  auto rid = table->add(object);
  // One count is the test's own pointer and the other the table's. The drop to 1 after closing
  // shows that the table gave up its share rather than only forgetting the id.
  EXPECT_EQ(object.use_count(), 2);
  EXPECT_EQ(h.ok("resources", "close", {{"rid", rid}}), nullptr);
  EXPECT_EQ(object.use_count(), 1);  // released
  // A second close of the same id is an error, not a silent success.
  EXPECT_EQ(h.refused("resources", "close", {{"rid", rid}}),
            "No resource is open with the id " + std::to_string(rid) + ".");
  EXPECT_EQ(h.refused("resources", "close", Json::object()),
            "invalid args `rid` for command `close`: command close missing required key rid");
}

TEST(AbsentObjects, ImageMenuAndTraySayThisBuildHasNone) {
  Harness h;
  // Commands these groups recognise get a sentence about what this build lacks, while an unknown
  // one, as in the last check, still gets "not found".
  EXPECT_EQ(h.refused("image", "from_bytes", {{"bytes", Json::array()}}),
            "This build of orvanta has no image objects.");
  EXPECT_EQ(h.refused("menu", "new"), "This build of orvanta has no menus.");
  EXPECT_EQ(h.refused("tray", "set_tooltip", {{"tooltip", "x"}}), "This build of orvanta has no tray icon.");
  EXPECT_EQ(h.refused("tray", "no_such_command"), "Command plugin:tray|no_such_command not found");
}

}  // namespace
}  // namespace orvanta::shell
