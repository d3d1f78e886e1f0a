#include "consent_pages.h"

#include <algorithm>
#include <variant>

#include "base/compare.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/uuid.h"
#include "crypto.h"
#include "identity.h"
#include "platforms.h"
#include "social_store.h"

namespace orvanta::backend {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kNameMax = 100;
// Counts distinct pages taken from one form; complete stops reading at the next new name after
// that.
constexpr std::size_t kPagesMax = 50;

// The first of several fields with the same name wins. A field sent empty gives an empty string,
// while one not sent gives nullopt.
std::optional<std::string> field(const Fields& fields, std::string_view name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

// A name as a person typed it: trimmed, one line, 1 to 100 characters.
std::optional<std::string> name_read(std::string_view text) {
  // Trimming has to come before the checks: a browser ends textarea lines with CR LF, and a
  // carriage return left on the name would count as a control character.
  std::string name(trim_white_space(text));
  if (name.empty() || char_count(name) > kNameMax || has_control_char(name)) return std::nullopt;
  return name;
}

// Takes the first hex digits of a SHA-256, so the same basis gives the same id at each sign-in and
// nothing has to be stored to recognise an account again.
std::string short_id(std::string_view basis, std::size_t digits) {
  auto hex = sha256_hex(basis);
  return hex ? hex->substr(0, digits) : std::string(digits, '0');
}

// Plays the platform's part without any network call. Whatever name is typed becomes the account,
// so signing in twice with one name reaches the same subject.
class StandInPlatforms : public PlatformSignIn {
 public:
  net::Response consent_page(const ConsentView& v, std::string_view error) override {
    std::string platform = v.platform->name;
    std::string body = "<h1>Sign in to " + html_escape(platform) +
                       "</h1><p>This orvanta service runs on your computer and can’t reach " + html_escape(platform) +
                       ", so it stands in for it here. Nothing is posted.</p>";
    // Set when the attempt reconnects an existing connection. consent_post refuses a different
    // subject, so the person is told here which account to use.
    if (!v.reconnect_name.empty())
      body += "<p>Sign in with the same account (" + html_escape(v.reconnect_name) + ").</p>";
    if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    // The two hidden fields carry the link's state and the one-time token back, since the POST
    // reads both from its body and not from the URL.
    body += "<form method=\"post\" action=\"/social/consent/" + html_escape(v.attempt_id) + "\">" +
            "<input type=\"hidden\" name=\"state\" value=\"" + html_escape(v.state) + "\">" +
            "<input type=\"hidden\" name=\"form\" value=\"" + html_escape(v.form_token) + "\">" +
            "<label for=\"account\">Account name</label>"
            "<input id=\"account\" name=\"account\" type=\"text\" required maxlength=\"100\" autofocus "
            "style=\"width:100%;box-sizing:border-box;padding:10px\">";
    // complete reads the pages field under the same condition, so the two must change together.
    if (v.platform->pages)
      body +=
          "<label for=\"pages\">Page names, one a line</label>"
          "<textarea id=\"pages\" name=\"pages\" rows=\"4\" "
          "style=\"width:100%;box-sizing:border-box;padding:10px\"></textarea>";
    // Allow comes first because pressing Enter in a text field triggers a form's first submit
    // button. formnovalidate lets Deny go through while the required account name is still empty.
    body +=
        "<p>orvanta asks permission to post for this account. Connecting never posts anything.</p>"
        "<button name=\"step\" value=\"allow\" type=\"submit\">Allow</button>"
        "<button name=\"step\" value=\"deny\" type=\"submit\" formnovalidate class=\"quiet\">Deny</button>"
        "</form>";
    return html_page(200, "Sign in to " + platform, body);
  }

  ConsentOutcome complete(const ConsentView& v, const Fields& fields) override {
    ConsentOutcome out;
    // Denial is tested before the name is read, so denying with an empty form is not answered with
    // a typing error.
    if (field(fields, "step") == std::optional<std::string>("deny")) {
      out.kind = ConsentOutcome::Kind::Denied;
      return out;
    }
    auto name = name_read(field(fields, "account").value_or(""));
    // This return leaves kind as ConsentOutcome initialises it, and consent_post shows the form
    // again when that is Kind::Page.
    if (!name) {
      out.error = "Type the account name to sign in as (up to 100 characters).";
      return out;
    }
    // Ids are built from the folded name, so "Ana" and "ana" are one account, while the name shown
    // stays as typed. The newline can't occur in a name, so provider and name can't run into each
    // other.
    std::string key = fold_case(*name);
    out.kind = ConsentOutcome::Kind::Allowed;
    out.name = *name;
    out.subject = short_id(std::string(v.platform->provider) + "\n" + key, 20);
    // Without pages the account itself is the single candidate, and its remote id equals the
    // subject.
    if (!v.platform->pages) {
      out.accounts.push_back({out.subject, *name, "observed"});
      return out;
    }
    std::string pages = field(fields, "pages").value_or("");
    std::vector<std::string> seen;
    std::size_t start = 0;
    // The test is <= so that the last line is read without a newline after it. For "A\nB" start
    // goes 0, 2, 4 and the loop ends at size 3; an empty text gives one blank line, which is
    // skipped.
    while (start <= pages.size()) {
      auto end = pages.find('\n', start);
      if (end == std::string::npos) end = pages.size();
      auto page = name_read(std::string_view(pages).substr(start, end - start));
      start = end + 1;
      if (!page) continue;  // blank lines, or a name too long to be one
      std::string page_key = fold_case(*page);
      if (std::find(seen.begin(), seen.end(), page_key) != seen.end()) continue;
      // Reached after the duplicate test, so repeating an earlier page on a full list is skipped
      // and does not end the loop.
      if (seen.size() == kPagesMax) break;
      seen.push_back(page_key);
      // The account's subject is part of the basis, so pages with the same name under two accounts
      // get different ids.
      out.accounts.push_back({short_id(out.subject + "\n" + page_key, 15), *page, "observed"});
    }
    return out;
  }
};

// Built on first use and kept until the process ends; the language runs a local static's
// initialiser once, even when threads arrive together.
PlatformSignIn& seam() {
  static const std::unique_ptr<PlatformSignIn> instance = stand_in_platforms();
  return *instance;
}

// A malformed id, an unknown attempt and a wrong state all get this same page, so the answer does
// not tell which part was wrong.
net::Response link_not_valid() {
  return html_page(404, "Sign-in link not valid",
                   "<h1>This sign-in link isn’t valid</h1><p>Start connecting again from orvanta.</p>");
}

// Expects an attempt that is no longer pending. Phases other than expired, such as selection or
// failed, share the 409 page.
net::Response finished_page(const AttemptRow& a) {
  if (a.phase == "expired")
    return html_page(410, "Sign-in expired",
                     "<h1>This sign-in expired</h1><p>Nothing was connected. Start connecting again from orvanta.</p>");
  return html_page(409, "Sign-in finished",
                   "<h1>This sign-in is already finished</h1><p>Return to orvanta to see how it ended.</p>");
}

// The reconnect fields stay empty when the attempt makes a new connection or when the connection
// it names can't be found.
struct Opened {
  AttemptRow attempt;
  const PlatformInfo* platform = nullptr;
  std::string reconnect_name, reconnect_subject;
};

// The attempt the link names, when its secret matches; a page to show otherwise.
template <class Conn>
ApiResult<std::variant<Opened, net::Response>> open_attempt(Conn& conn, const std::string& raw_id,
                                                            const std::string& state, std::uint64_t now) {
  using Out = std::variant<Opened, net::Response>;
  // Malformed links are turned away before the database is touched, and the length limit bounds
  // what gets hashed.
  if (!is_uuid_text(raw_id) || state.empty() || state.size() > 128) return Out(link_not_valid());
  std::string id = fold_case(raw_id);
  std::string user_id, state_digest;
  {
    // These requests carry no signed-in account, so the owner comes from the attempt's own row and
    // is used for the loads below.
    auto s = conn->prepare("SELECT user_id, state_digest FROM social_attempts WHERE id = ?");
    s.bind(1, id);
    if (!TRY(s.step())) return Out(link_not_valid());
    user_id = s.text(0);
    state_digest = s.text(1);
  }
  // The table holds a digest and not the state itself, so the given state is hashed before
  // comparing. Nothing about the attempt is shown until this matches.
  if (!constant_time_equal(TRY(token_digest(state)), state_digest)) return Out(link_not_valid());
  auto a = TRY(attempt_load(*conn, user_id, id, now));
  if (!a) return Out(link_not_valid());
  if (a->phase != "pending") return Out(finished_page(*a));
  Opened o{*a, platform_find(a->provider), "", ""};
  if (a->reconnect_connection_id) {
    auto c = TRY(connection_load(*conn, user_id, *a->reconnect_connection_id));
    if (c) {
      o.reconnect_name = c->name;
      o.reconnect_subject = c->subject;
    }
  }
  return Out(std::move(o));
}

// Shows the page with a new form token; the token before it stops working.
ApiResult<net::Response> show(Database::Write& conn, const Opened& o, const std::string& state,
                              std::string_view error) {
  std::string form = new_token();
  TRY(conn->prepare("UPDATE social_attempts SET form_digest = ? WHERE id = ?")
          .bind_blob(1, TRY(token_digest(form)))
          .bind(2, o.attempt.id)
          .run());
  // The commit comes before rendering: a page whose token digest was not stored would be refused
  // when sent.
  TRY(conn.commit());
  ConsentView v{o.attempt.id, state, form, o.platform, o.reconnect_name};
  return seam().consent_page(v, error);
}

// A GET that needs the write connection, because showing the form replaces the stored token
// digest. Reloading the page therefore makes a form open in another tab unusable.
Reply consent_get(Context& ctx, const Call& call, const std::string& raw_id) {
  std::string state = call.target.param("state").value_or("");
  auto conn = TRY(ctx.db.write());
  auto opened = TRY(open_attempt(conn, raw_id, state, call.now));
  if (auto* page = std::get_if<net::Response>(&opened)) return std::move(*page);
  return show(conn, std::get<Opened>(opened), state, "");
}

Reply consent_post(Context& ctx, const Call& call, const std::string& raw_id) {
  // A URL-encoded form body has the shape of a query string, so the target parser reads it once a
  // path and "?" are put in front.
  auto parsed = parse_target("/?" + call.req.body);
  if (!parsed.valid || call.req.body.size() > 16 * 1024) return link_not_valid();
  const Fields& fields = parsed.query;
  std::string state = field(fields, "state").value_or("");
  std::string form = field(fields, "form").value_or("");
  auto conn = TRY(ctx.db.write());
  auto opened = TRY(open_attempt(conn, raw_id, state, call.now));
  if (auto* page = std::get_if<net::Response>(&opened)) return std::move(*page);
  auto& o = std::get<Opened>(opened);
  std::string form_digest;
  {
    auto s = conn->prepare("SELECT form_digest FROM social_attempts WHERE id = ?");
    s.bind(1, o.attempt.id);
    if (TRY(s.step()) && !s.is_null(0)) form_digest = s.text(0);
  }
  // Each form is sent once: a second send (a replay, or a form from another tab) is refused.
  if (form.empty() || form_digest.empty() || !constant_time_equal(TRY(token_digest(form)), form_digest))
    return html_page(409, "Form already used",
                     "<h1>This form was already sent</h1><p>Each consent form works once. Open the sign-in link "
                     "from orvanta again to continue.</p>");
  // Takes effect with whichever commit follows: the one in show, the failed one or the selection
  // one. An error in between returns without committing, so the token is not used up.
  TRY(conn->prepare("UPDATE social_attempts SET form_digest = NULL WHERE id = ?").bind(1, o.attempt.id).run());
  ConsentView v{o.attempt.id, state, "", o.platform, o.reconnect_name};
  auto outcome = seam().complete(v, fields);
  if (outcome.kind == ConsentOutcome::Kind::Page) {
    // Another form for the next try: the page's own error, with a fresh token.
    return show(conn, o, state, outcome.error);
  }
  // Null means the sign-in goes on. Denial is tested first because a denied outcome has no subject
  // and would otherwise look like the wrong account.
  const char* failure = nullptr;
  if (outcome.kind == ConsentOutcome::Kind::Denied)
    failure = "authorization_denied";
  else if (!o.reconnect_subject.empty() && outcome.subject != o.reconnect_subject)
    failure = "wrong_account";
  if (failure) {
    TRY(conn->prepare("UPDATE social_attempts SET phase = 'failed', failure = ?, name = ?, version = version + 1 WHERE "
                      "id = ?")
            .bind(1, failure)
            .bind(2, outcome.name)
            .bind(3, o.attempt.id)
            .run());
    TRY(conn.commit());
    if (failure == std::string_view("wrong_account"))
      return html_page(200, "Different account",
                       "<h1>You signed in with a different account</h1><p>Nothing was connected. Return to orvanta "
                       "and sign in with the same account to reconnect it.</p>");
    return html_page(200, "Access not granted",
                     "<h1>Access wasn’t granted</h1><p>Nothing was connected. You can close this window and return "
                     "to orvanta.</p>");
  }
  // The phase change and the candidates below share one commit, so a reader never finds the
  // selection phase with its candidates missing.
  TRY(conn->prepare("UPDATE social_attempts SET phase = 'selection', name = ?, subject = ?, version = version + 1 "
                    "WHERE id = ?")
          .bind(1, outcome.name)
          .bind(2, outcome.subject)
          .bind(3, o.attempt.id)
          .run());
  // Positions start at 0 and keep the order in which the pages were typed.
  std::int64_t position = 0;
  for (const auto& acc : outcome.accounts)
    TRY(conn->prepare("INSERT INTO social_candidates(attempt_id, position, remote_id, name, permission) VALUES(?, ?, "
                      "?, ?, ?)")
            .bind(1, o.attempt.id)
            .bind(2, position++)
            .bind(3, acc.remote_id)
            .bind(4, acc.name)
            .bind(5, acc.permission)
            .run());
  TRY(conn.commit());
  return html_page(200, "Signed in",
                   "<h1>Signed in to " + html_escape(o.platform->name) +
                       "</h1><p>You can close this window and return to orvanta to choose what to connect.</p>");
}

}  // namespace

std::unique_ptr<PlatformSignIn> stand_in_platforms() { return std::make_unique<StandInPlatforms>(); }

// An empty answer means the path is not a consent path; a consent path with another method gets
// the method refusal instead.
Routed consent_route(Context& ctx, const Call& call) {
  const auto& seg = call.seg();
  if (seg.size() != 3 || seg[0] != "social" || seg[1] != "consent") return std::nullopt;
  if (call.method() == "GET") return consent_get(ctx, call, seg[2]);
  if (call.method() == "POST") return consent_post(ctx, call, seg[2]);
  return method_not_allowed("GET, POST");
}

}  // namespace orvanta::backend
