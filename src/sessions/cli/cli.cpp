/*
 * Turns the arguments of an `orvanta` run into finished output, a hand-over to the client program,
 * or a request to the app. session_cli_main first decides from the raw arguments who answers,
 * without the parser, because the client has options that cli_parse would refuse. For a session
 * command, cli_parse separates words from options, cli_build_request checks them and builds the
 * JSON body, and cli_send makes the exchange and formats the result. No state is kept between the
 * steps; errors come back as values and are printed in the output form settled at the start.
 */
#include "sessions/cli/cli.h"

#include <algorithm>
#include <system_error>

#include "base/json_read.h"
#include "base/text.h"
#include "platform/files.h"
#include "sessions/cli/cli_send.h"

namespace orvanta {

// The final line break isn't part of this text, since cli_print_ok adds one. The session commands
// are also spelled out in cli_is_session_command, cli_build_request and the error in
// session_cli_main, so a command that is added or renamed has to change in all of them together.
const char* const kCliHelp =
    R"(orvanta — commands for this orvanta session

  orvanta view <file> [--name <name>] [--title <title>]
      Show an HTML page, image or video from views/ or work/ in the panel.
      Showing the same --name again updates that tab.
  orvanta ask <questions.json> [--title <title>]
      Ask the person with a form in the panel. End your turn after asking;
      the answers arrive as your next message.
  orvanta image generate --prompt <text> [--count <1-8>] [--shape 9:16|1:1|16:9]
                        [--title <title>] [--name <name>]
      Make images with the provider the person chose for image generation
      (no key needed here). They show in the panel as they arrive and are
      saved in work/images/. Waits until done; --prompt-file <file> reads
      the prompt from a file. If one fails, the error says why; the images
      already made stay, and nothing is retried for you.
  orvanta skill propose <name or folder>
      Propose a skill you drafted in work/skills/<name>/ (a SKILL.md and its
      files). The person reviews it in the app and installs it, for this
      project or for all their projects; you can't install it yourself.
  orvanta visibility context
      The project's site folder (and whether it is a git folder) and the
      changes the person declined, for the site-audit skill.
  orvanta visibility propose <folder>
      Propose site changes from <folder>/proposal.json and its files. The
      app keeps a copy; the person accepts or declines each change in
      Visibility. Nothing is written to the site folder from here.
  orvanta visibility ask --out <folder>
      Ask the assistants the person chose for this project their saved
      buyer questions (Visibility → AI answers), and write
      <folder>/answers.json, a copy of the result the app keeps. The folder
      stays in this session's folder. Waits until done, printing “n of N”
      as it goes. If the shell gives up waiting, run the same command
      again: it waits for that ask, or gives its result when it finished
      (from the same conversation into the same folder, for 24 hours), and
      never pays for a second. Another --out folder asks anew. One ask per
      project at a time, 3 per session in 7 days and 3 per project a day.
      --questions is accepted and ignored.
  orvanta visibility save --kind ai_answers --answers <folder>/answers.json
                          [--next-steps <file>]
      Save that ask as an AI answers check. The app saves the answers it
      kept, dated when the ask ran; only the next steps come from <file>
      ({"nextSteps": [{"questionId", "short", "full"}]}). Saving the
      same ask again returns the check already saved.
  orvanta session
      This session, your agent ID and the project.

Add --json for JSON output. Every other command goes to the orvanta CLI,
signed in for this session: `orvanta schema --json` lists them.)";

namespace {

namespace fs = std::filesystem;

// The command line's own value options, in the order the option scopes are checked.
const char* const kValueOptions[] = {"name",      "title", "prompt", "prompt-file", "count",      "shape",
                                     "questions", "out",   "kind",   "answers",     "next-steps", "project"};
// Value options of the orvanta command-line client, known only to the forwarding decision.
const char* const kClientValueOptions[] = {"profile", "api-url", "timeout"};

bool is_value_option_name(std::string_view name) {
  return std::any_of(std::begin(kValueOptions), std::end(kValueOptions), [&](const char* o) { return name == o; });
}

// True when the value is the next argument. `--title` and `--timeout` qualify; `--title=x`
// doesn't, because it carries its value and the argument after it must be looked at on its own.
bool skips_a_value(const std::string& a) {
  if (!a.starts_with("--")) return false;
  std::string_view name = std::string_view(a).substr(2);
  return is_value_option_name(name) || std::any_of(std::begin(kClientValueOptions), std::end(kClientValueOptions),
                                                   [&](const char* o) { return name == o; });
}

// Reads the raw arguments, so the form is known before parsing and a parse error can be printed in
// it. ORVANTA_OUTPUT can turn JSON on, but another value doesn't force text: output that isn't
// going to a terminal is still JSON.
bool json_output(const std::vector<std::string>& args, const CliContext& ctx) {
  if (std::find(args.begin(), args.end(), "--json") != args.end()) return true;
  if (auto it = ctx.env.find("ORVANTA_OUTPUT"); it != ctx.env.end() && it->second == "json") return true;
  return !ctx.stdout_is_terminal;
}

std::unexpected<AppError> usage(std::string message) { return fail("usage", std::move(message)); }

// The AI answers save guard: options of a site-audit save have no place in an AI answers save.
std::optional<std::string> audit_option_in(const std::vector<std::string>& args) {
  for (const auto& a : args)
    for (const char* o : {"--mutation-id", "--audit", "--findings"}) {
      // `--audit x` and `--audit=x` both match, while `--auditor` doesn't, since an equals sign
      // must follow the name. The value is cut off for the message: `--audit=7` gives `--audit`.
      std::string_view opt(o);
      if (a == opt || (a.starts_with(opt) && a.size() > opt.size() && a[opt.size()] == '='))
        return a.substr(0, a.find('='));
    }
  return std::nullopt;
}

std::optional<std::string> option(const CliParsed& p, const char* name) {
  auto it = p.options.find(name);
  if (it == p.options.end()) return std::nullopt;
  return it->second;
}

// Keeps the key in the request, with null for an option that wasn't given. Absent and empty stay
// different: `--title=` sends an empty string.
Json option_or_null(const CliParsed& p, const char* name) {
  auto v = option(p, name);
  return v ? Json(*v) : Json(nullptr);
}

bool words_begin(const CliParsed& p, const char* a, const char* b) {
  return p.words.size() >= 2 && p.words[0] == a && p.words[1] == b;
}

// Refuses a misplaced option instead of dropping it silently: `orvanta view a.html --count 2` is a
// usage error. With several misplaced options, the message names the first in the order tested
// here, not the first typed. `name` and `title` aren't tested and pass with every command.
Status check_scopes(const CliParsed& p) {
  const bool image = !p.words.empty() && p.words[0] == "image";
  for (const char* o : {"prompt", "prompt-file", "count", "shape"})
    if (!image && p.options.contains(o)) return usage("--" + std::string(o) + " is only for `orvanta image generate`.");
  for (const char* o : {"questions", "out"})
    if (!words_begin(p, "visibility", "ask") && p.options.contains(o))
      return usage("--" + std::string(o) + " is only for `orvanta visibility ask`.");
  for (const char* o : {"kind", "answers", "next-steps", "project"})
    if (!words_begin(p, "visibility", "save") && p.options.contains(o))
      return usage("--" + std::string(o) + " is only for `orvanta visibility save --kind ai_answers`.");
  return {};
}

// The app is another process, so a path must not depend on that process's working directory. An
// absolute `given` replaces `cwd`, an empty `cwd` leaves `given` as typed, and `..` parts aren't
// resolved.
std::string joined(const fs::path& cwd, const std::string& given) { return (cwd / given).string(); }

// A file the agent named, read whole as text. Messages name it as the agent typed it.
Result<std::string> read_text(const fs::path& cwd, const std::string& given) {
  auto bytes = platform::read_file(cwd / given);
  if (!bytes) return usage(given + ": " + bytes.error().message());
  // Tested before the text enters a request, because the sender replaces bad bytes and the app
  // would get a changed prompt without notice.
  if (!utf8_valid(*bytes)) return usage(given + ": stream did not contain valid UTF-8");
  return std::move(*bytes);
}

// An unsigned decimal whole number, a leading "+" allowed.
std::optional<std::uint32_t> parse_count(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // A lone "+" is empty by now and refused. Ten digits are enough for the largest 32-bit value and
  // far too few to overflow the 64-bit sum, so the range is tested once after the loop: 4294967295
  // passes, 4294967296 doesn't.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

bool skill_name_like(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Looks at the entry itself and doesn't follow links, so a link whose target is gone still counts.
// A failed lookup doesn't throw; it reads as not there.
bool exists_here(const fs::path& cwd, const std::string& name) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(cwd / name, ec));
}

}  // namespace

// `--profile dev schema` gives `schema`, as the option and its value are both passed over. An
// option in neither list is taken to have no value, so the word after it is returned. A value
// option at the very end leaves no word.
std::optional<std::string> cli_first_word(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (skips_a_value(args[i])) {
      ++i;
      continue;
    }
    if (!args[i].empty() && args[i][0] == '-') continue;
    return args[i];
  }
  return std::nullopt;
}

bool cli_has_kind_ai_answers(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--kind=ai_answers") return true;
    if (args[i] == "--kind" && i + 1 < args.size() && args[i + 1] == "ai_answers") return true;
  }
  return false;
}

bool cli_is_session_command(const std::vector<std::string>& args) {
  auto first = cli_first_word(args);
  // Without a command word, as in bare `orvanta` or `orvanta --help`, the help is printed here and
  // no client is needed.
  if (!first) return true;
  static const char* const own[] = {"view", "ask", "session", "image", "help"};
  if (std::any_of(std::begin(own), std::end(own), [&](const char* w) { return *first == w; })) return true;
  // Takes the argument directly after the word, even an option: in `visibility --json ask` that is
  // `--json`, so the command counts as the client's. A word with nothing after it gives none.
  auto after = [&](const char* word) -> std::optional<std::string> {
    auto it = std::find(args.begin(), args.end(), word);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
  };
  if (*first == "skill") return after("skill") == std::optional<std::string>("propose");
  if (*first == "visibility") {
    auto next = after("visibility");
    if (!next) return false;
    if (*next == "context" || *next == "propose" || *next == "ask") return true;
    return *next == "save" && cli_has_kind_ai_answers(args);
  }
  return false;
}

std::optional<std::filesystem::path> cli_find_client(const CliContext& ctx) {
  std::error_code ec;
  if (ctx.exe) {
    fs::path beside = ctx.exe->parent_path() / "orvanta-cli";
    // A client beside this executable comes before PATH, and an empty file there is passed over.
    // On failure file_size returns the largest value, which would pass the size test, so the error
    // code is tested last.
    if (fs::is_regular_file(beside, ec) && fs::file_size(beside, ec) > 0 && !ec) return beside;
  }
  auto path = ctx.env.find("PATH");
  if (path == ctx.env.end()) return std::nullopt;
  std::size_t start = 0;
  const std::string& value = path->second;
  // Stepping past `end` is what ends the loop, since the last piece ends at the size. `/a::/b`
  // gives /a, an empty piece that is skipped, and /b.
  while (start <= value.size()) {
    std::size_t end = value.find(':', start);
    if (end == std::string::npos) end = value.size();
    std::string piece = value.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    fs::path candidate = fs::path(piece) / "orvanta";
    ec.clear();
    if (!fs::is_regular_file(candidate, ec)) continue;
    auto canonical = fs::canonical(candidate, ec);
    if (ec) continue;
    // This executable also runs as `orvanta`, so PATH can lead back to it, and a hand-over to
    // itself would repeat the same decision without end. Canonical paths are compared so that a
    // link to it is recognised too.
    if (ctx.exe && canonical == *ctx.exe) continue;
    return candidate;
  }
  return std::nullopt;
}

Result<CliParsed> cli_parse(const std::vector<std::string>& args) {
  CliParsed p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      p.help = true;
    } else if (a == "--json") {
      continue;
    } else if (a.starts_with("--") && is_value_option_name(std::string_view(a).substr(2))) {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      // The next argument is taken as it is, even with leading dashes, so a title can be
      // `--draft`. `a` refers to the element and still names the option after `i` has moved.
      p.options[a.substr(2)] = args[++i];
    } else if (a.starts_with("--")) {
      auto eq = a.find('=');
      // The name ends at the first equals sign: `--title=a=b` sets `title` to `a=b`. An argument
      // without one is an option the branch above didn't know.
      if (eq == std::string::npos || !is_value_option_name(std::string_view(a).substr(2, eq - 2)))
        return usage("unknown option " + a);
      p.options[a.substr(2, eq - 2)] = a.substr(eq + 1);
    } else {
      p.words.push_back(a);
    }
  }
  return p;
}

// Each command is matched with its exact number of words, so an extra one, as in `session now`,
// falls through to the usage error. The app isn't contacted here; files are read for the `ask`
// form and for --prompt-file, while other paths are passed on joined.
Result<CliRequest> cli_build_request(const CliParsed& p, const fs::path& cwd) {
  TRY(check_scopes(p));
  const auto& w = p.words;
  using Then = CliRequest::Then;
  CliRequest r;
  auto wrong = [&] {
    return usage("usage: see `orvanta help` (got “" + (w.empty() ? std::string() : w[0]) +
                 "” with the wrong arguments)");
  };
  if (w.size() == 1 && w[0] == "session") {
    r.body = Json{{"cmd", "session"}};
    r.then = Then::Session;
  } else if (w.size() == 2 && w[0] == "view") {
    r.body = Json{{"cmd", "view"},
                  {"file", joined(cwd, w[1])},
                  {"name", option_or_null(p, "name")},
                  {"title", option_or_null(p, "title")}};
  } else if (w.size() == 2 && w[0] == "ask") {
    std::string text = TRY(read_text(cwd, w[1]));
    auto form = json_read_strict(text);
    if (!form) return usage(w[1] + " is not valid JSON: " + form.error().message);
    r.body = Json{{"cmd", "ask"}, {"form", std::move(*form)}, {"title", option_or_null(p, "title")}};
  } else if (w.size() == 2 && w[0] == "image" && w[1] == "generate") {
    auto prompt = option(p, "prompt");
    auto prompt_file = option(p, "prompt-file");
    // Equal means that both or neither were given. Exactly one is required, so one can't silently
    // win over the other.
    if (prompt.has_value() == prompt_file.has_value())
      return usage("Give the prompt with --prompt \"…\" or --prompt-file <file>.");
    std::string text = prompt ? *prompt : TRY(read_text(cwd, *prompt_file));
    std::uint32_t count = 1;
    if (auto c = option(p, "count")) {
      auto n = parse_count(*c);
      if (!n) return usage("--count is a number from 1 to 8.");
      count = *n;
    }
    r.body = Json{{"cmd", "image_generate"},
                  {"prompt", std::move(text)},
                  {"count", count},
                  {"shape", option_or_null(p, "shape")},
                  {"name", option_or_null(p, "name")},
                  {"title", option_or_null(p, "title")}};
    r.then = Then::ImageGenerate;
  } else if (w.size() == 3 && w[0] == "skill" && w[1] == "propose") {
    // `my-skill` goes as a name unless an entry my-skill exists in `cwd`; then it goes as a
    // folder. `work/skills/my-skill` is a folder in either case, because a slash can't be part of
    // a name.
    if (skill_name_like(w[2]) && !exists_here(cwd, w[2]))
      r.body = Json{{"cmd", "skill_propose"}, {"name", w[2]}};
    else
      r.body = Json{{"cmd", "skill_propose"}, {"folder", joined(cwd, w[2])}};
  } else if (w.size() == 2 && w[0] == "visibility" && w[1] == "context") {
    r.body = Json{{"cmd", "visibility_context"}};
    r.then = Then::VisibilityContext;
  } else if (w.size() == 3 && w[0] == "visibility" && w[1] == "propose") {
    r.body = Json{{"cmd", "visibility_propose"}, {"folder", joined(cwd, w[2])}};
  } else if (w.size() == 2 && w[0] == "visibility" && w[1] == "ask") {
    auto out = option(p, "out");
    if (!out) return usage("Give --out <folder>: orvanta visibility ask --out work/visibility/answers.");
    auto questions = option(p, "questions");
    r.body = Json{{"cmd", "visibility_ask"},
                  {"out", joined(cwd, *out)},
                  {"questions", questions ? Json(joined(cwd, *questions)) : Json(nullptr)}};
    r.then = Then::VisibilityAsk;
  } else if (w.size() == 2 && w[0] == "visibility" && w[1] == "save") {
    auto answers = option(p, "answers");
    if (!answers)
      return usage(
          "Give --answers <folder>/answers.json, the copy `orvanta visibility ask --out <folder>` wrote, and "
          "--next-steps <file>.");
    auto next_steps = option(p, "next-steps");
    r.body = Json{{"cmd", "visibility_save"},
                  {"answers", joined(cwd, *answers)},
                  {"nextSteps", next_steps ? Json(joined(cwd, *next_steps)) : Json(nullptr)},
                  {"project", option_or_null(p, "project")}};
    // Waits longer for the answer than the other requests, which keep the default of 30 seconds.
    r.read_timeout_s = 120;
  } else {
    return wrong();
  }
  return r;
}

// The output form comes first because the error and help exits need it. The steps then go from
// local to remote, so a wrong command line is refused without contacting the app.
CliOutput session_cli_main(const std::vector<std::string>& args, const CliContext& ctx) {
  const bool json = json_output(args, ctx);
  auto local_error = [&](const AppError& e) { return cli_fail(json, e.code, e.message, nullptr); };

  if (!cli_is_session_command(args)) {
    if (auto client = cli_find_client(ctx)) return CliHandOver{*client};
    std::string first = cli_first_word(args).value_or("");
    return cli_fail(json, "usage",
                    "“" + first +
                        "” isn't a session command, and this build of the app has no orvanta CLI. Session "
                        "commands: view, ask, image, skill propose, visibility context, visibility propose, "
                        "visibility ask, visibility save --kind ai_answers, session.",
                    Json{{"task", "P2-F03-T03"}});
  }
  // Has to come before cli_parse, which would refuse `--audit` as merely unknown and lose this
  // explanation. Nothing is parsed yet, so the word and the kind are read from the raw arguments.
  if (cli_first_word(args) == std::optional<std::string>("visibility") && cli_has_kind_ai_answers(args))
    if (auto audit = audit_option_in(args))
      return cli_fail(json, "usage",
                      *audit +
                          " isn't for an AI answers check: the app saves the ask it kept, keyed and dated by that "
                          "ask. Give --answers <folder>/answers.json and --next-steps <file>.",
                      nullptr);

  auto parsed = cli_parse(args);
  if (!parsed) return local_error(parsed.error());
  // Help comes before the request is built, so `orvanta view --help` works without a file; a parse
  // error still comes first. Words can be empty here, as in `orvanta --json`, and that test also
  // guards the access to `words[0]`.
  if (parsed->help || parsed->words.empty() || parsed->words[0] == "help")
    return cli_print_ok(json, Json{{"help", kCliHelp}}, kCliHelp);

  auto request = cli_build_request(*parsed, ctx.cwd);
  if (!request) return local_error(request.error());
  return cli_send(json, ctx.progress, ctx, *request);
}

}  // namespace orvanta
