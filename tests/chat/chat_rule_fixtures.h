// Rule sets for the shell and file procedure tests, written as the policy file writes rules:
// "Shell(git push:*)", "Read(docs/**)", with the built-in ones ahead of them.
#pragma once

#include <string>
#include <vector>

#include "chat/path_rules.h"
#include "chat/shell_classify.h"

namespace orvanta::testing {

struct RuleText {
  std::string id;
  std::string effect;
  std::string pattern;
};

inline ParsedRule rule_parse(const RuleText& r) {
  const std::string p = r.pattern;
  const auto open = p.find('(');
  const std::string tool = p.substr(0, open);
  std::string arg = p.substr(open + 1, p.size() - open - 2);
  ParsedRule out{r.id, {}, r.pattern};
  if (tool == "Shell" || tool == "Bash") {
    if (arg.ends_with(":*")) {
      out.matcher.type = RuleMatcher::Type::ShellPrefix;
      arg.resize(arg.size() - 2);
    }
    out.matcher.text = shell_text_normalise(arg);
  } else {
    out.matcher.type = RuleMatcher::Type::File;
    out.matcher.file_kind = tool == "Read" ? FileKind::Read : tool == "Write" ? FileKind::Write : FileKind::Edit;
    out.matcher.text = arg;
  }
  return out;
}

inline const std::vector<RuleText>& builtin_rule_texts() {
  static const std::vector<RuleText> rules = {{"d1", "deny", "Write(.orvanta/**)"},
                                              {"d2", "deny", "Edit(.orvanta/**)"},
                                              {"d3", "ask", "Shell(orvanta publish:*)"},
                                              {"d4", "ask", "Shell(curl:*)"},
                                              {"d5", "ask", "Shell(wget:*)"}};
  return rules;
}

// The built-in rules, then `extra` in order; under taint the extra shell allow rules drop out.
inline RuleSet rule_set(const std::vector<RuleText>& extra = {}, bool tainted = false) {
  RuleSet set;
  auto add = [&](const RuleText& r, bool builtin) {
    ParsedRule p = rule_parse(r);
    if (tainted && !builtin && r.effect == "allow" && p.matcher.type != RuleMatcher::Type::File) return;
    (r.effect == "deny" ? set.deny : r.effect == "ask" ? set.ask : set.allow).push_back(std::move(p));
  };
  for (const auto& r : builtin_rule_texts()) add(r, true);
  for (const auto& r : extra) add(r, false);
  return set;
}

}  // namespace orvanta::testing
