// The dialog group over the real window (GTK's file chooser and message dialogs), the page's
// alert and confirm, and the link-click script that hands links to the system's opener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "shell/plugins/dialog.h"
#include "window/window_harness.h"

namespace orvanta {
namespace {

using ::testing::HasSubstr;
using testing::pump_until;
using testing::WindowHarness;

// The visible dialog of this type over the window, when there is one.
template <class Check>
GtkWindow* visible_dialog(Check is_type) {
  // GTK hands over the list itself but not references to the windows in it, so only the list is
  // freed below. The pointer returned is borrowed too and holds only as long as the dialog lives.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    // Hidden toplevels are in the list as well, hence the visibility check. The loop has no early
    // exit, so with several matches the last one wins.
    if (is_type(w) && gtk_widget_get_visible(GTK_WIDGET(w))) found = w;
  }
  g_list_free(all);
  return found;
}

GtkWindow* file_chooser() {
  return visible_dialog([](GtkWindow* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
}

GtkWindow* message_dialog() {
  return visible_dialog([](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); });
}

// Starts a call in the page without waiting for it; `answer()` later awaits it.
void start(WindowHarness& w, const std::string& cmd, const Json& args) {
  // Returning true instead of the promise lets this call finish while the dialog is still open.
  // Awaiting the promise here would wait for a response that the test has yet to give. The promise
  // is kept on window so that a later script can pick it up.
  auto r = w.run("window.pending = invoke(input.cmd, input.args); return true;", Json{{"cmd", cmd}, {"args", args}});
  ASSERT_TRUE(r) << r.error();
}

Json answer(WindowHarness& w) {
  auto r = w.run("return await window.pending;");
  EXPECT_TRUE(r) << r.error();
  // A failed run has already been recorded above; the null value then makes the caller's
  // comparison with 200 fail too.
  return r ? *r : Json();
}

TEST(WindowDialog, OpenShowsTheFileChooserOverTheWindowAndAnswersThePathOrNull) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  // The extension is in capitals while the filter below lists "png", so that the case of the two
  // differs.
  auto photo = w.temp.path() / "photo.PNG";
  std::ofstream(photo) << "png";

  start(w, "plugin:dialog|open",
        {{"options",
          {{"title", "Choose an original media file"},
           {"multiple", false},
           {"defaultPath", photo.string()},
           {"filters", {{{"name", "Images and video"}, {"extensions", {"jpg", "png", "webm"}}}}}}}});
  // The call was only started, so the dialog appears some time later and has to be waited for.
  ASSERT_TRUE(pump_until([] { return file_chooser() != nullptr; }));
  GtkWindow* dialog = file_chooser();
  EXPECT_STREQ(gtk_window_get_title(dialog), "Choose an original media file");
  EXPECT_EQ(gtk_window_get_transient_for(dialog), w.window->gtk_window());
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Images and video");
  // The filter takes the extension whatever its case.
  GtkFileFilterInfo info{};
  // The flags in contains tell the filter which fields are filled in; here that is the display
  // name alone, so no path or MIME type is needed.
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = "photo.PNG";
  EXPECT_TRUE(gtk_file_filter_filter(filter, &info));
  info.display_name = "notes.txt";
  EXPECT_FALSE(gtk_file_filter_filter(filter, &info));
  // It starts on the default path.
  ASSERT_TRUE(pump_until([&] {
    // The chooser takes up its starting file asynchronously, so the name is polled until it
    // matches. GTK returns a newly allocated string or null: the null is checked before the
    // comparison, and g_free accepts it.
    char* f = gtk_file_chooser_get_filename(chooser);
    bool same = f && photo == f;
    g_free(f);
    return same;
  }));
  // Responding from code stands in for a click on the button. It comes after the wait above
  // because the path answered is the one selected at this moment.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  Json chosen = answer(w);
  EXPECT_EQ(chosen["status"], 200);
  EXPECT_EQ(chosen["body"], photo.string());

  // Cancelled: null. A folder: the folder chooser.
  start(w, "plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Website folder"}}}});
  ASSERT_TRUE(pump_until([] { return file_chooser() != nullptr; }));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(file_chooser())), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_dialog_response(GTK_DIALOG(file_chooser()), GTK_RESPONSE_CANCEL);
  Json cancelled = answer(w);
  // Cancelling is an ordinary answer, not an error: the status stays 200 and only the body is
  // null.
  EXPECT_EQ(cancelled["status"], 200);
  EXPECT_EQ(cancelled["body"], nullptr);
}

TEST(WindowDialog, OptionsThatDoNotFitAreRefusedWithoutADialog) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  struct Case {
    Json args;
    const char* says;
  } cases[] = {
      {{{"options", {{"multiple", "yes"}}}},
       "invalid args `options` for command `open`: invalid type: string \"yes\", expected a boolean"},
      {{{"options", {{"filters", {{{"name", "x"}}}}}}}, "missing field `extensions`"},
      {{{"options", {{"filters", "png"}}}}, "expected a sequence"},
      {{{"options", 5}}, "invalid args `options`"},
  };
  for (const auto& c : cases) {
    // This awaits the answer directly, unlike start(), because a refusal needs nobody to respond
    // to a dialog.
    auto r = w.run("return invoke('plugin:dialog|open', input);", c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["status"], 400) << c.args.dump();
    EXPECT_THAT((*r)["body"].get<std::string>(), HasSubstr(c.says)) << c.args.dump();
  }
  EXPECT_EQ(file_chooser(), nullptr);
}

// The page's alert and confirm go to the message dialog, which the window's grants don't allow:
// they answer the refusal and show nothing.
TEST(WindowDialog, AlertAndConfirmBecomeTheMessageDialogWhichTheGrantsRefuse) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  for (const char* call : {"alert('Saved')", "confirm('Discard the draft?')"}) {
    // The script tells three outcomes apart: a built-in alert or confirm returns no promise, a
    // granted call gives 'answered', and a refused one rejects with its text, which the catch
    // returns. Only the last passes.
    auto r = w.run(std::string("const p = ") + call +
                   "; if (!(p instanceof Promise)) return 'not a promise'; try { await p; return 'answered'; } catch "
                   "(e) { return e; }");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Command plugin:dialog|message not allowed by ACL") << call;
  }
  EXPECT_EQ(message_dialog(), nullptr);
}

// The message dialog itself, as the group shows it (the page's grants keep it from the page).
TEST(WindowDialog, MessageAnswersTheButtonAndClosingTheWindowCancelsOpenDialogs) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  // The plugin is called directly from here on, past the page and its grants. A plugin that is
  // absent or of another type gives null, which the next line catches.
  auto* dialogs = dynamic_cast<shell::DialogPlugin*>(w.plugins->find("dialog"));
  ASSERT_NE(dialogs, nullptr);
  auto call = [&](const std::string& command, Json args) {
    // handle() returns only once its dialog is answered, so it runs on another thread while this
    // one keeps the main loop turning. The command and arguments are captured by value because
    // call() returns before the task is done.
    return std::async(std::launch::async, [=, app = w.app.get()] {
      shell::PluginCall c;
      c.name = "plugin:dialog|" + command;
      c.command = command;
      c.args = args;
      c.app = app;
      return dialogs->handle(c);
    });
  };
  // Closing the dialog arrives as GTK_RESPONSE_DELETE_EVENT. With OkCancel it counts as "Cancel";
  // the last case names no buttons, and there the same response gives "Ok".
  struct Case {
    Json args;
    gint response;
    const char* answer;
  } cases[] = {
      {{{"message", "Discard the draft?"}, {"buttons", "OkCancel"}, {"kind", "warning"}}, GTK_RESPONSE_OK, "Ok"},
      {{{"message", "Discard the draft?"}, {"buttons", "OkCancel"}}, GTK_RESPONSE_CANCEL, "Cancel"},
      {{{"message", "Discard the draft?"}, {"buttons", "OkCancel"}}, GTK_RESPONSE_DELETE_EVENT, "Cancel"},
      {{{"message", "Saved"}}, GTK_RESPONSE_DELETE_EVENT, "Ok"},
  };
  for (const auto& c : cases) {
    auto reply = call("message", c.args);
    ASSERT_TRUE(pump_until([] { return message_dialog() != nullptr; }));
    GtkWindow* dialog = message_dialog();
    EXPECT_STREQ(gtk_window_get_title(dialog), "orvanta");
    gchar* text = nullptr;
    // Reading a string property gives a copy that the caller must free; the closing nullptr ends
    // the list of properties.
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_EQ(std::string(text ? text : ""), c.args["message"].get<std::string>());
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    // A wait of zero seconds only asks whether the reply is ready. Blocking on it would stop the
    // main loop that the dialog's response needs.
    ASSERT_TRUE(pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    Reply r = reply.get();
    EXPECT_EQ(r.kind, Reply::Kind::Value);
    // The reply's text is serialized JSON, so the answer Ok is compared as "Ok" with its quotation
    // marks.
    EXPECT_EQ(r.text, Json(c.answer).dump()) << c.args.dump();
  }
  // The unknown kind is refused before any dialog is shown, so get() can wait here without the
  // main loop being pumped.
  auto bad = call("message", {{"message", "x"}, {"kind", "shout"}});
  EXPECT_THAT(bad.get().text, HasSubstr("unknown variant `shout`"));

  // The window going away closes what is open; the calls answer as cancelled.
  auto file = call("open", Json::object());
  auto message = call("message", {{"message", "Still there?"}, {"buttons", "OkCancel"}});
  // Both dialogs must be up before the window goes, otherwise a call could find no window at all
  // and be refused instead of cancelled.
  ASSERT_TRUE(pump_until([] { return file_chooser() != nullptr && message_dialog() != nullptr; }));
  w.window.reset();
  ASSERT_TRUE(pump_until([&] { return file.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(file.get().text, "null");
  EXPECT_EQ(message.get().text, "\"Cancel\"");
  // Without a window, dialogs are refused.
  EXPECT_THAT(call("open", Json::object()).get().text, HasSubstr("needs orvanta’s window"));
}

// The link-click script: which clicks leave the window for the system's default program.
TEST(WindowOpener, LinksForANewWindowOrClickedWithCtrlOrShiftOpenOutside) {
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w(std::map<std::string, std::string>{{"/index.html", std::string(testing::kBridgePage) + R"HTML(
<a id="blank" href="https://example.com/blank" target="_blank">blank</a>
<a id="plain" href="https://example.com/plain">plain</a>
<a id="mail" href="mailto:team@example.com" target="_blank">mail</a>
<a id="tel" href="tel:+15550100" target="_blank"><span id="inner">call</span></a>
<a id="file" href="file:///etc/hostname" target="_blank">file</a>
<a id="app" href="orvanta://auth/callback" target="_blank">app</a>
<a id="handled" href="https://example.com/handled" target="_blank">handled</a>
<script src="/links.js"></script>)HTML"},
                                                     {"/links.js", R"JS(
  // After the window's script: note what it decided, then keep the test page where it is.
  addEventListener('click', (e) => { window.lastPrevented = e.defaultPrevented; e.preventDefault(); });
  document.getElementById('handled').addEventListener('click', (e) => e.preventDefault());
)JS"}});
  // The system's opener, as a stand-in that writes down what it was given.
  auto bin = w.temp.path() / "bin";
  std::filesystem::create_directories(bin);
  auto opened = w.temp.path() / "opened.txt";
  {
    // The inner block closes the stream, so the script is completely written before anything can
    // run it.
    std::ofstream f(bin / "xdg-open");
    // Each launch appends its first argument as one line, so opened.txt collects the links over
    // all the cases.
    f << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The directory goes in front so that a search of PATH finds this xdg-open before an installed
  // one.
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  ASSERT_TRUE(w.open());

  // opens and prevented are separate because they can differ: "handled" is prevented by the page's
  // own listener yet opens nothing. "inner" is a span inside the tel link, so the click's target
  // is not the link itself.
  struct Case {
    const char* id;
    Json init;
    bool opens;
    bool prevented;  // the window's own navigation stopped (by the script, or the page itself)
  } cases[] = {
      {"blank", Json::object(), true, true},        {"plain", Json::object(), false, false},
      {"plain", {{"ctrlKey", true}}, true, true},   {"plain", {{"shiftKey", true}}, true, true},
      {"blank", {{"metaKey", true}}, false, false}, {"blank", {{"altKey", true}}, false, false},
      {"blank", {{"button", 1}}, false, false},     {"mail", Json::object(), true, true},
      {"inner", Json::object(), true, true},        {"file", Json::object(), false, false},
      {"app", Json::object(), false, false},        {"handled", Json::object(), false, true},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    Json init = c.init;
    // Without bubbles the click would not reach the listeners on the window, and without
    // cancelable preventDefault() would do nothing and lastPrevented would stay false.
    init["bubbles"] = true;
    init["cancelable"] = true;
    // dispatchEvent runs the listeners before it returns, so lastPrevented already belongs to this
    // click.
    auto r = w.run(
        "document.getElementById(input.id).dispatchEvent(new MouseEvent('click', input.init)); return lastPrevented;",
        Json{{"id", c.id}, {"init", init}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.prevented) << c.id << " " << c.init.dump();
    // The link is read back from the page in the form the browser resolves it to; closest('a')
    // leads from the span "inner" to its tel link.
    if (c.opens)
      expected.push_back(
          w.eval("document.getElementById('" + std::string(c.id) + "').closest('a').href").get<std::string>());
  }
  auto lines = [&] {
    // Until the first launch has written something there is no file; the read then fails at once
    // and gives an empty list.
    std::ifstream f(opened);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  };
  // Openers run as separate processes and may finish after the clicks, so this waits for five
  // lines: blank, plain twice, mail and tel.
  EXPECT_TRUE(pump_until([&] { return lines().size() >= expected.size(); }));
  setenv("PATH", old_path.c_str(), 1);
  auto got = lines();
  // Separate processes may write in any order, so both lists are sorted. Duplicates stay, which
  // keeps the two openings of "plain" counted.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvanta
