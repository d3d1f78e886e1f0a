/*
 * Answers the browser's side of the Google sign-in at one path. GET checks the app's parameters
 * and lets the provider draw its first page; POST hands the form to the provider, which answers
 * another page, a cancel or an address. For an address, one write transaction finds or creates the
 * user and stores a short-lived code, and the browser is then redirected back to the app with it.
 * Nothing is kept on the server between the pages: the challenge, state and port travel as hidden
 * fields and are checked again at each post.
 */
#include "identity.h"

#include "accounts.h"
#include "base/origin.h"
#include "base/random.h"
#include "base/text.h"
#include "crypto.h"

namespace orvanta::backend {

namespace {

// Five minutes in milliseconds, so call.now has to be in milliseconds too: a code made at
// 1,000,000 expires at 1,300,000.
constexpr std::uint64_t kCodeMs = 5ull * 60 * 1000;

bool state_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// application/x-www-form-urlencoded fields of a form post.
std::vector<std::pair<std::string, std::string>> form_fields(const net::Request& req, bool& ok) {
  // The "/?" in front lets the URL parser split the body as if it were a query string. Fields come
  // back even when ok is false, so a caller must look at ok before using them.
  auto t = parse_target("/?" + req.body);
  ok = t.valid && req.body.size() <= 16 * 1024;
  return t.query;
}

// The first of several fields with the same name wins. An absent field is nullopt and differs from
// an empty one, which matters for loopback_port.
std::optional<std::string> field(const std::vector<std::pair<std::string, std::string>>& fields,
                                 std::string_view name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

std::string hidden_fields(const SignInStart& s) {
  std::string out = "<input type=\"hidden\" name=\"code_challenge\" value=\"" + html_escape(s.code_challenge) + "\">" +
                    "<input type=\"hidden\" name=\"state\" value=\"" + html_escape(s.state) + "\">";
  // Left out when there is no port: an empty field would come back as a port that has to parse,
  // not as "no port".
  if (s.loopback_port)
    out += "<input type=\"hidden\" name=\"loopback_port\" value=\"" + std::to_string(*s.loopback_port) + "\">";
  return out;
}

// A page and not a redirect, because without a checked start there is no state or port to build
// the return URL from.
net::Response invalid_start_page() {
  return html_page(400, "Sign-in link not valid",
                   "<h1>This sign-in link isn’t valid</h1><p>Start the sign-in again from orvanta.</p>");
}

// The stand-in: an e-mail form, then "Continue as …" for that address.
class StandInProvider : public IdentityProvider {
 public:
  net::Response begin(const SignInStart& start) override { return email_form(start, ""); }

  // Called once per posted form. A first post with step "email" gets the confirm page, which
  // carries the address; the post from that page has step "confirm" and ends as Verified. Returns
  // that set no kind rely on its default, Page.
  ProviderOutcome complete(const net::Request& req) override {
    ProviderOutcome out;
    bool ok = false;
    auto fields = form_fields(req, ok);
    auto start = ok ? sign_in_start_read(field(fields, "code_challenge").value_or(""),
                                         field(fields, "state").value_or(""), field(fields, "loopback_port"))
                    : std::nullopt;
    if (!start) {
      out.page = invalid_start_page();
      return out;
    }
    // Set before the branches, since google_return builds its redirect from it after a cancel as
    // well as after a confirm.
    out.start = *start;
    std::string step = field(fields, "step").value_or("");
    std::string email(trim_white_space(field(fields, "email").value_or("")));
    // Comes before the address check, so that someone can cancel with the field empty or half
    // typed.
    if (step == "cancel") {
      out.kind = ProviderOutcome::Kind::Cancelled;
      return out;
    }
    // Runs on the confirm step as well, because the address comes back from the browser in a
    // hidden field.
    if (!email_valid(email)) {
      out.page = email_form(*start, "Enter a valid email address.");
      return out;
    }
    if (step == "confirm") {
      out.kind = ProviderOutcome::Kind::Verified;
      out.email = email;
      return out;
    }
    // Any other step, a missing one included, only leads to the question and never straight to
    // Verified.
    out.page = confirm_form(*start, email);
    return out;
  }

 private:
  static net::Response email_form(const SignInStart& start, std::string_view error) {
    std::string body =
        "<h1>Continue with Google</h1>"
        "<p>This orvanta service runs on your computer and can’t reach Google, so it stands in for it here. "
        "Type the email address to sign in as.</p>";
    if (!error.empty()) body += "<p class=\"error\" role=\"alert\">" + html_escape(error) + "</p>";
    // Next stands before Cancel because Enter in the field presses the form's first submit button.
    // Cancel carries formnovalidate, or the required field would hold it back while empty.
    body +=
        "<form method=\"post\" action=\"/auth/native/google\">" + hidden_fields(start) +
        "<label for=\"email\">Email</label>"
        "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"email\" required maxlength=\"320\" autofocus>"
        "<button name=\"step\" value=\"email\" type=\"submit\">Next</button>"
        "<button name=\"step\" value=\"cancel\" type=\"submit\" formnovalidate class=\"quiet\">Cancel</button>"
        "</form>";
    return html_page(200, "Continue with Google", body);
  }

  static net::Response confirm_form(const SignInStart& start, const std::string& email) {
    std::string body = "<h1>Continue with Google</h1><p>Sign in to orvanta as <strong>" + html_escape(email) +
                       "</strong>.</p><form method=\"post\" action=\"/auth/native/google\">" + hidden_fields(start) +
                       "<input type=\"hidden\" name=\"email\" value=\"" + html_escape(email) + "\">" +
                       "<button name=\"step\" value=\"confirm\" type=\"submit\">Continue as " + html_escape(email) +
                       "</button>"
                       "<button name=\"step\" value=\"cancel\" type=\"submit\" class=\"quiet\">Cancel</button></form>";
    return html_page(200, "Continue with Google", body);
  }
};

// Where the browser goes back to, with the callback's two parameters.
std::string return_url(const SignInStart& s, std::string_view name, std::string_view value) {
  // With state "abc", name "code" and value "x1" the URL ends in "?state=abc&code=x1". The name
  // goes in unescaped, so it must be a plain literal.
  std::string base = s.loopback_port ? "http://127.0.0.1:" + std::to_string(*s.loopback_port) + "/callback"
                                     : std::string("orvanta://auth/callback");
  return base + "?state=" + percent_encode(s.state) + "&" + std::string(name) + "=" + percent_encode(value);
}

net::Response redirect(const std::string& location) {
  net::Response res;
  // 303 makes the browser follow with a GET and not repeat the form post. The URL can hold the
  // sign-in code, hence no-store and no-referrer.
  res.status = 303;
  res.headers.emplace_back("Location", location);
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("Referrer-Policy", "no-referrer");
  return res;
}

Reply google_start(Context& ctx, const Call& call) {
  // A missing challenge or state becomes an empty string and is refused, while a missing port
  // stays nullopt and is accepted.
  auto start = sign_in_start_read(call.target.param("code_challenge").value_or(""),
                                  call.target.param("state").value_or(""), call.target.param("loopback_port"));
  if (!start) return invalid_start_page();
  return ctx.identity.begin(*start);
}

Reply google_return(Context& ctx, const Call& call) {
  // The provider runs before the write transaction is taken, so pages and cancels don't queue for
  // the one writer.
  auto outcome = ctx.identity.complete(call.req);
  if (outcome.kind == ProviderOutcome::Kind::Page) return outcome.page;
  if (outcome.kind == ProviderOutcome::Kind::Cancelled)
    return redirect(return_url(outcome.start, "error", "access_denied"));
  std::string key = email_key(outcome.email);
  // Held from the lookup to the commit, so two posts for the same new address can't both find no
  // user. Every return before the commit rolls back.
  auto conn = TRY(ctx.db.write());
  std::string user_id;
  bool has_password = false;
  {
    // The inner block ends the borrowed statement, and so resets it, before the writes and the
    // commit.
    auto s = conn->prepare("SELECT id, password_hash IS NOT NULL FROM users WHERE email_key = ?");
    s.bind(1, key);
    if (TRY(s.step())) {
      user_id = s.text(0);
      has_password = s.integer(1) != 0;
    }
  }
  // The stand-in verifies nobody, so it never opens an account that has a password.
  if (has_password)
    return html_page(409, "Use your password",
                     "<h1>Sign in with your password</h1><p>An orvanta account with a password already uses this "
                     "email. Close this page and sign in with your email and password.</p>");
  // The new row has a NULL password_hash, so the next sign-in with this address passes the check
  // above and reuses the account.
  if (user_id.empty()) {
    user_id = random_hex(16);
    TRY(conn->prepare("INSERT INTO users(id, email, email_key, name, role, password_hash, created_at) "
                      "VALUES(?, ?, ?, '', 'user', NULL, ?)")
            .bind(1, user_id)
            .bind(2, outcome.email)
            .bind(3, key)
            .bind(4, call.now)
            .run());
  }
  // Only the digest is stored; the code itself leaves in the redirect alone.
  std::string code = new_token();
  std::string code_digest = TRY(token_digest(code));
  TRY(conn->prepare(
              "INSERT INTO auth_codes(digest, user_id, code_challenge, created_at, expires_at) VALUES(?, ?, ?, ?, ?)")
          .bind_blob(1, code_digest)
          .bind(2, user_id)
          .bind(3, outcome.start.code_challenge)
          .bind(4, call.now)
          .bind(5, call.now + kCodeMs)
          .run());
  // Must succeed before the redirect, or the app could receive a code the database doesn't hold.
  TRY(conn.commit());
  return redirect(return_url(outcome.start, "code", code));
}

}  // namespace

std::unique_ptr<IdentityProvider> stand_in_provider() { return std::make_unique<StandInProvider>(); }

std::optional<SignInStart> sign_in_start_read(const std::string& challenge, const std::string& state,
                                              const std::optional<std::string>& port) {
  SignInStart s;
  // An S256 challenge is the unpadded Base64url text of 32 bytes.
  if (challenge.size() != 43) return std::nullopt;
  // Without "." and "~", state_char leaves just the Base64url alphabet. The length follows from
  // 256 bits at 6 bits a character: 42.67, rounded up to 43.
  for (char c : challenge)
    if (!state_char(c) || c == '.' || c == '~') return std::nullopt;
  if (state.empty() || state.size() > 512) return std::nullopt;
  for (char c : state)
    if (!state_char(c)) return std::nullopt;
  s.code_challenge = challenge;
  s.state = state;
  // A port that is present but doesn't parse refuses the whole start; it doesn't fall back to the
  // application link.
  if (port) {
    auto v = port_parse(*port);
    if (!v) return std::nullopt;
    s.loopback_port = static_cast<std::uint16_t>(*v);
  }
  return s;
}

// Works in a single pass, so the ampersands it writes aren't escaped again. Both kinds of quote
// are replaced, which lets the result stand inside attribute values too.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The title is escaped here but body_html goes in as it is, so callers must escape whatever they
// put into it.
net::Response html_page(unsigned status, std::string_view title, std::string_view body_html) {
  net::Response res;
  res.status = status;
  res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  res.headers.emplace_back("Cache-Control", "no-store");
  // Inline styles are allowed because the stylesheet sits in the page itself. default-src doesn't
  // govern form posts, so the sign-in forms still submit.
  res.headers.emplace_back("Content-Security-Policy",
                           "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  res.headers.emplace_back("X-Frame-Options", "DENY");
  res.headers.emplace_back("Referrer-Policy", "same-origin");
  res.body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      html_escape(title) +
      "</title><style>"
      "body{font-family:system-ui,sans-serif;background:#f6f6f4;color:#1c1c1a;margin:0;display:flex;"
      "justify-content:center;padding:12vh 16px}"
      "main{background:#fff;border:1px solid #e2e2de;border-radius:12px;padding:32px;max-width:400px;width:100%}"
      "h1{font-size:20px;margin:0 0 12px}p{line-height:1.5}label{display:block;font-weight:600;margin:16px 0 6px}"
      "input[type=email]{width:100%;box-sizing:border-box;padding:10px;border:1px solid #c9c9c4;border-radius:8px;"
      "font-size:15px}button{display:block;width:100%;margin-top:12px;padding:10px;border-radius:8px;border:0;"
      "background:#1c1c1a;color:#fff;font-size:15px;cursor:pointer}button.quiet{background:transparent;"
      "color:#1c1c1a;border:1px solid #c9c9c4}.error{color:#a4161a}"
      "</style></head><body><main>" +
      std::string(body_html) + "</main></body></html>";
  return res;
}

Routed identity_route(Context& ctx, const Call& call) {
  // nullopt means the path isn't this route's; a known path with another method gets an answer
  // here instead.
  if (!call.is({"auth", "native", "google"})) return std::nullopt;
  if (call.method() == "GET") return google_start(ctx, call);
  if (call.method() == "POST") return google_return(ctx, call);
  return method_not_allowed("GET, POST");
}

}  // namespace orvanta::backend
