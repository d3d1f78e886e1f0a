/*
 * Turns a command line into one printed answer. `cli_run` picks the output form, `parse` sorts the
 * words without knowing the command, and `dispatch` finds it in `command_table`, checks the words
 * against its entry, builds the `Api` and runs the handler. The table is the one source for
 * matching, checking, help and the JSON schema, so a change to an entry reaches them all. Handlers
 * return an `Outcome`, and the helpers at the end give them ids, query strings and printable text
 * in a common form.
 */
#include "commands.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/text.h"
#include "base/uuid.h"

namespace orvanta::cli {

namespace {

// Declared ahead because the table names this handler, while the handler itself walks the table.
Outcome run_schema(Ctx& c);

const OptionSpec kProject{"project", OptionSpec::value, "project id (default: ORVANTA_PROJECT_ID)"};
const OptionSpec kMutation{"mutation-id", OptionSpec::value,
                           "UUID that makes a retry safe: the same id with the same input answers the first result"};
const OptionSpec kVariant{"variant", OptionSpec::value,
                          "copy to use: shared (default), tiktok, facebook_page, threads"};

// Options every command takes.
const std::vector<OptionSpec> kGlobal = {
    {"json", OptionSpec::flag, "one JSON answer line: {\"data\":…,\"ok\":true} or {\"error\":…,\"ok\":false}"},
    {"api-url", OptionSpec::value, "backend address (default: ORVANTA_API_URL, then the profile's)"},
    {"timeout", OptionSpec::value, "seconds to wait for each answer, 1 to 3600 (default 60)"},
    {"profile", OptionSpec::value, "profile of credentials.json (default: ORVANTA_PROFILE, then default)"},
};

}  // namespace

// Each entry gives the name (one or two words), the text for its positional arguments, their
// number, the options, a summary and the handler. The text and the number must agree: help prints
// the one and `dispatch` enforces the other. The table is built on the first call and lives to the
// end of the program, so pointers to its entries stay valid.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"auth status", "", 0, {}, "Who this terminal is signed in as (never shows a token).", run_auth_status},
      {"auth login",
       "",
       0,
       {{"device", OptionSpec::flag, "sign in with a code that the person approves in orvanta"}},
       "Sign in: shows a code to approve in orvanta → Account & settings → CLI & agents.",
       run_auth_login},
      {"auth logout", "", 0, {}, "Sign this profile out and forget its tokens.", run_auth_logout},
      {"schema", "", 0, {}, "The commands and their options, as JSON.", run_schema},
      {"media upload",
       "<file>",
       1,
       {kProject, {"media-id", OptionSpec::value, "UUID of the media; the same id uploads the same file once"}},
       "Upload a JPEG, PNG, WebP, MP4 or WebM file (typed by its bytes) for use in content.",
       run_media_upload},
      {"content create",
       "",
       0,
       {kProject,
        {"title", OptionSpec::value, "internal title (required)"},
        {"body", OptionSpec::value, "the post's text"},
        {"public-title", OptionSpec::value, "public title (YouTube)"},
        {"type", OptionSpec::value, "post, short_video or video"},
        {"media", OptionSpec::list, "media id from `media upload` (repeat, at most 10)"},
        {"label", OptionSpec::list, "label (repeat, at most 20)"},
        kMutation},
       "Save a draft in Content.",
       run_content_create},
      {"content label",
       "<contentId>",
       1,
       {{"add", OptionSpec::list, "label to add (repeat)"}, {"remove", OptionSpec::list, "label to remove (repeat)"}},
       "Add or remove labels of saved content.",
       run_content_label},
      {"content labels",
       "",
       0,
       {kProject, {"status", OptionSpec::value, "active, archived or all (default)"}},
       "The project's labels with how often each is used.",
       run_content_labels},
      {"content list",
       "",
       0,
       {kProject,
        {"label", OptionSpec::list, "only content with this label (repeat: all of them)"},
        {"search", OptionSpec::value, "titles starting with this text"},
        {"status", OptionSpec::value, "active (default), archived or all"},
        {"limit", OptionSpec::value, "1 to 100 (default 25)"}},
       "The project's content, newest change first.",
       run_content_list},
      {"content readiness",
       "<contentId>",
       1,
       {kVariant},
       "Whether the current version of the content is ready to publish, and what blocks it.",
       run_content_readiness},
      {"channels destinations",
       "",
       0,
       {{"limit", OptionSpec::value, "1 to 100 (default 25)"},
        {"project", OptionSpec::value, "only accounts linked to this project"},
        {"provider", OptionSpec::value, "tiktok, youtube, facebook, threads or x"}},
       "The person's publishing accounts and whether agents may publish to them.",
       run_channels_destinations},
      {"publish check",
       "",
       0,
       {{"content", OptionSpec::value, "content id (required)"},
        {"destination", OptionSpec::value, "destination id (required)"},
        kVariant,
        {"settings", OptionSpec::value, "post settings as a JSON object"}},
       "Check whether a post can go to an account, with the platform's blockers.",
       run_publish_check},
      {"publish request",
       "",
       0,
       {{"content", OptionSpec::value, "content id (required)"},
        {"destination", OptionSpec::list, "destination id (repeat, 1 to 10, one platform)"},
        kVariant,
        {"at", OptionSpec::value, "suggested time, YYYY-MM-DDTHH:MM"},
        {"tz", OptionSpec::value, "time zone of --at, such as Europe/Berlin"},
        {"note", OptionSpec::value, "a note for the person, at most 500 characters"},
        kMutation},
       "Ask the person to review the post and publish it in orvanta.",
       run_publish_request},
      {"publish send",
       "",
       0,
       {{"content", OptionSpec::value, "content id (required)"},
        {"destination", OptionSpec::list, "destination id opened to agents (repeat, 1 to 10, one platform)"},
        {"settings", OptionSpec::value, "post settings as a JSON object (required)"},
        kVariant,
        {"at", OptionSpec::value, "schedule for YYYY-MM-DDTHH:MM"},
        {"tz", OptionSpec::value, "time zone of --at"},
        kMutation},
       "Publish or schedule to accounts the person opened to agents (Facebook Pages, Threads).",
       run_publish_send},
      {"requests get",
       "<requestId>",
       1,
       {{"wait", OptionSpec::flag, "wait until the person decides (at most 30 minutes)"}},
       "A publication request and its state.",
       run_requests_get},
      {"jobs get", "<jobId>", 1, {}, "A publication and each account's result.", run_jobs_get},
      {"visibility save",
       "",
       0,
       {{"audit", OptionSpec::value, "the site audit's JSON file (required)"},
        {"findings", OptionSpec::value, "a JSON file of findings that replaces the audit's own"},
        kProject,
        kMutation},
       "Save a site audit's scores, checks and findings; answers the snapshot id.",
       run_visibility_save},
  };
  return table;
}

namespace {

// Builds the usage text from the entry. For `content label` it gives "orvanta content label
// <contentId> [--add <add>]… [--remove <remove>]…", where the dots mark an option that may be
// repeated. Required options stand in brackets too; their help text says that they are required.
std::string usage_line(const CommandSpec& c) {
  std::string line = std::string("orvanta ") + c.name;
  if (*c.arguments) line += std::string(" ") + c.arguments;
  for (const auto& o : c.options) {
    line += " [--";
    line += o.name;
    if (o.kind != OptionSpec::flag) line += " <" + std::string(o.name) + ">";
    line += o.kind == OptionSpec::list ? "]…" : "]";
  }
  return line;
}

std::string general_help() {
  std::string h = "orvanta — the orvanta CLI: content, media and publishing in the person's account\n\n";
  for (const auto& c : command_table()) {
    h += "  orvanta " + std::string(c.name) + (*c.arguments ? std::string(" ") + c.arguments : "") + "\n";
    h += "      " + std::string(c.summary) + "\n";
  }
  h += "\nEvery command takes --json, --api-url <url>, --timeout <seconds> and --profile <name>.\n"
       "`orvanta <command> --help` explains one; `orvanta schema --json` lists them all.";
  return h;
}

std::string command_help(const CommandSpec& c) {
  std::string h = "usage: " + usage_line(c) + "\n\n" + c.summary + "\n";
  // The command’s own options come first, then the global ones.
  for (const auto* list : {&c.options, &kGlobal})
    for (const auto& o : *list) h += "  --" + std::string(o.name) + "  " + o.help + "\n";
  // Takes off the line break that the last line added; the text always ends in one at this point.
  h.pop_back();
  return h;
}

// Describes an option for a program: a list both takes a value and may repeat, while a flag does
// neither.
Json option_json(const OptionSpec& o) {
  return Json{{"name", "--" + std::string(o.name)},
              {"takesValue", o.kind != OptionSpec::flag},
              {"repeatable", o.kind == OptionSpec::list},
              {"help", o.help}};
}

// Writes the table out as data, with the global options listed once instead of under every
// command.
Outcome run_schema(Ctx&) {
  Json commands = Json::array();
  for (const auto& c : command_table()) {
    Json options = Json::array();
    for (const auto& o : c.options) options.push_back(option_json(o));
    Json args = Json::array();
    if (*c.arguments) args.push_back(c.arguments);
    commands.push_back(Json{{"command", c.name},
                            {"summary", c.summary},
                            {"arguments", args},
                            {"options", options},
                            {"usage", usage_line(c)}});
  }
  Json global = Json::array();
  for (const auto& o : kGlobal) global.push_back(option_json(o));
  Json data{{"commands", commands}, {"globalOptions", global}};
  // The plain-text form is the same JSON, indented by two spaces.
  return Done{data, data.dump(2)};
}

// `parse` has to know whether an option takes the next word before the command is known, so the
// flags of all commands are searched together. A name that is a flag in one command therefore
// can’t take a value in another. Of the global options only "json" is covered, by name; a new
// global flag would have to be added here.
bool is_flag_name(std::string_view name) {
  if (name == "json") return true;
  for (const auto& c : command_table())
    for (const auto& o : c.options)
      if (o.kind == OptionSpec::flag && name == o.name) return true;
  return false;
}

// Reads the words: "--name value", "--name=value", flags, positional words. Which command they
// are is decided after, so global options may stand anywhere.
std::expected<Words, Json> parse(const std::vector<std::string>& args) {
  Words w;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      w.help = true;
    } else if (a.starts_with("--") && a.size() > 2) {
      // For "--title=Hi" the sign is at position 7, so the name is the 5 characters from position
      // 2, "title".
      auto eq = a.find('=');
      std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (is_flag_name(name)) {
        // A flag with a value, such as "--wait=no", is refused, because dropping the value would
        // turn the flag on.
        if (eq != std::string::npos) return usage("--" + name + " takes no value");
        if (name == "json")
          w.json = true;
        else
          w.flags.insert(name);
      } else if (eq != std::string::npos) {
        // Only the first "=" separates, so "--body=a=b" gives the body "a=b", and "--body=" gives
        // an empty value.
        w.values[name].push_back(a.substr(eq + 1));
      } else {
        if (i + 1 >= args.size()) return usage(a + " needs a value");
        // The next word is taken as the value whatever it looks like, which lets a text begin with
        // a dash. The index moves past it so that it isn’t read again as a word of its own.
        w.values[name].push_back(args[++i]);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      // Catches short options and a bare "--". A single "-" is not an option and falls through to
      // the positional words.
      return usage("unknown option " + a);
    } else {
      w.positional.push_back(a);
    }
  }
  return w;
}

// Compares the leading positional words with each command’s name and returns null when none fits.
// Words after the name are not looked at here; `dispatch` counts them.
const CommandSpec* find_command(const Words& w) {
  for (const auto& c : command_table()) {
    std::string_view name = c.name;
    auto space = name.find(' ');
    std::size_t words = space == std::string_view::npos ? 1 : 2;
    // Too few words for this name; the check also keeps the indexing below within the list.
    if (w.positional.size() < words) continue;
    std::string given = words == 1 ? w.positional[0] : w.positional[0] + " " + w.positional[1];
    if (given == name) return &c;
  }
  return nullptr;
}

std::expected<std::chrono::seconds, Json> timeout_of(const Words& w) {
  auto t = w.value("timeout");
  if (!t) return std::chrono::seconds(60);
  // At most four digits are let through, which is enough for 3600 and keeps `stoi` from
  // overflowing. Other text, such as "60s", becomes 0 and fails the range check below.
  bool digits = !t->empty() && t->size() <= 4 && t->find_first_not_of("0123456789") == std::string::npos;
  int n = digits ? std::stoi(*t) : 0;
  if (n < 1 || n > 3600) return usage("--timeout is a number of seconds from 1 to 3600.");
  return std::chrono::seconds(n);
}

// Checks the words in steps, from the command’s name to its options, and runs the handler only
// when all of them pass. Handlers rely on this and read `positional[0]` without looking at the
// count.
Outcome dispatch(const std::vector<std::string>& args, const Env& env, Words& w,
                 const std::function<void(const std::string&)>& progress) {
  const CommandSpec* c = find_command(w);
  // No words at all, or "help" as the first, answers the general help as a success; this is also
  // where a lone `--help` ends up.
  if (!c && (w.positional.empty() || w.positional[0] == "help"))
    return Done{Json{{"help", general_help()}}, general_help()};
  if (!c) {
    std::string given = w.positional[0] + (w.positional.size() > 1 ? " " + w.positional[1] : "");
    return usage("“" + given + "” isn’t an orvanta command. Run `orvanta --help` for the list.");
  }
  // Help comes before the checks on arguments, so `orvanta media upload --help` works without a
  // file.
  if (w.help) return Done{Json{{"help", command_help(*c)}}, command_help(*c)};
  std::string_view name = c->name;
  std::size_t words = name.find(' ') == std::string_view::npos ? 1 : 2;
  // The words of the name are still in the list at this point: `media upload` with one argument
  // needs exactly 2 + 1 = 3.
  if (w.positional.size() != words + c->positional)
    return usage(w.positional.size() < words + c->positional
                     ? "usage: " + usage_line(*c)
                     : "usage: " + usage_line(*c) + " (got “" + w.positional[words + c->positional] + "” as well)");
  // True for an option of this command or a global one. `parse` accepts any name, so an option
  // that belongs to a different command is caught here.
  auto known = [&](const std::string& o) {
    auto named = [&](const OptionSpec& s) { return o == s.name; };
    return std::any_of(c->options.begin(), c->options.end(), named) ||
           std::any_of(kGlobal.begin(), kGlobal.end(), named);
  };
  for (const auto& [o, values] : w.values)
    if (!known(o)) return usage("unknown option --" + o + " for `orvanta " + std::string(c->name) + "`");
  for (const auto& o : w.flags)
    if (!known(o)) return usage("unknown option --" + o + " for `orvanta " + std::string(c->name) + "`");
  // Repeating is meant for list options only. Without this check a second `--title`, for instance,
  // would go unnoticed.
  for (const auto& o : c->options)
    if (o.kind == OptionSpec::value && w.all(o.name).size() > 1)
      return usage("--" + std::string(o.name) + " is given more than once");
  // The command's own words go; its positional arguments stay.
  w.positional.erase(w.positional.begin(), w.positional.begin() + static_cast<std::ptrdiff_t>(words));

  ApiOptions options;
  options.api_url = w.value("api-url");
  // The option wins over the environment. An empty `--profile` doesn’t fall back to the variable
  // but is refused by the check below, while an empty variable counts as not set.
  if (auto p = w.value("profile"))
    options.profile = *p;
  else if (auto e = env.find("ORVANTA_PROFILE"); e != env.end() && !e->second.empty())
    options.profile = e->second;
  // Applies to the name from either source, before the `Api` that uses the profile is built.
  if (options.profile.empty() || options.profile.size() > 64 ||
      options.profile.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.") !=
          std::string::npos)
    return usage("A profile name is 1 to 64 letters, digits, “-”, “_” and “.”.");
  auto timeout = timeout_of(w);
  if (!timeout) return std::unexpected(timeout.error());
  options.timeout = *timeout;
  Api api(env, options);
  Ctx ctx{env, w, api, progress};
  return c->run(ctx);
}

}  // namespace

// Runs a whole command and always answers with something to print, whether the words, the command
// or a library fails.
Printed cli_run(const std::vector<std::string>& args, const Env& env, bool stdout_is_terminal,
                const std::function<void(const std::string&)>& progress) {
  auto out = env.find("ORVANTA_OUTPUT");
  // Looked up in the raw arguments, because the form must be known even when `parse` fails. JSON
  // is chosen by the option, by ORVANTA_OUTPUT set to "json", or when the output isn’t a terminal,
  // so a pipe gets JSON without asking.
  bool json = std::find(args.begin(), args.end(), "--json") != args.end() ||
              (out != env.end() && out->second == "json") || !stdout_is_terminal;
  auto words = parse(args);
  if (!words) return print_error(json, words.error());
  Outcome done;
  try {
    done = dispatch(args, env, *words, progress);
  } catch (const std::exception& e) {
    // A library's exception (out of memory, a JSON type slip) is an answer too, never a crash.
    done = refused("internal", std::string("orvanta-cli failed: ") + utf8_lossy(e.what()));
  }
  return done ? print_done(json, *done) : print_error(json, done.error());
}

// The project comes from `--project`, then from ORVANTA_PROJECT_ID. An option that is given but
// empty is an error and doesn’t fall back, so a script with an unset variable can’t act on a
// different project by accident.
std::expected<std::string, Json> project_of(const Ctx& c) {
  if (auto p = c.words.value("project")) {
    if (p->empty()) return usage("--project needs a project id.");
    return *p;
  }
  if (auto e = c.env.find("ORVANTA_PROJECT_ID"); e != c.env.end() && !e->second.empty()) return e->second;
  return usage("Name the project with --project <id>.");
}

// Returns the UUID given in the named option, or a new one. As a new one differs on every run, a
// retry is recognised as the same request only if the caller passes the id.
std::expected<std::string, Json> mutation_id_of(const Ctx& c, const char* option) {
  auto v = c.words.value(option);
  if (!v) return new_uuid();
  if (!is_uuid_text(*v)) return usage("--" + std::string(option) + " is a UUID, such as " + new_uuid() + ".");
  std::string id = *v;
  // Put in lower case, so that the same UUID typed in capitals still counts as the same id.
  std::transform(id.begin(), id.end(), id.begin(), [](char ch) { return static_cast<char>(std::tolower(ch)); });
  return id;
}

// Ids reach the handlers as typed, so each is encoded before it is joined into a request path.
std::string seg(const std::string& id) { return percent_encode(id); }

// Encodes names and values and joins them, so status "all" and limit "5" give
// "?status=all&limit=5". With no pairs it is empty, without a lone "?", and can be appended to a
// path as it is.
std::string query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string q;
  for (const auto& [k, v] : pairs) q += (q.empty() ? "?" : "&") + percent_encode(k) + "=" + percent_encode(v);
  return q;
}

// A page without an `items` list gives an empty one, so callers can loop over it and print their
// "none" message without a check.
Json items_of(const Json& page) {
  const Json* items = json_member(page, "items");
  return items && items->is_array() ? *items : Json::array();
}

// An empty variable counts as no session, so `sessionId` is then left out of requests.
std::optional<std::string> session_id_of(const Env& env) {
  auto it = env.find("ORVANTA_SESSION_ID");
  if (it == env.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// Prepares a value from the service for the terminal. Null becomes "-", a string loses its JSON
// quotes, and anything else is printed as JSON, so a count of 3 reads "3". Invalid UTF-8 is
// repaired before the text is sanitized.
std::string shown(const Json& value) {
  if (value.is_null()) return "-";
  std::string s = value.is_string() ? value.get<std::string>() : json_line(value);
  return sanitize_text(utf8_lossy(s), false);
}

}  // namespace orvanta::cli
