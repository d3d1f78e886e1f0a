// Content labels: the person's own tags on posts, for finding and grouping them; never sent to a
// channel. A label is kept in one normal form so that "Launch-Week" and "launch-week" are one.
//
//   POST /content/{id}/labels              {add: [label]} or {remove: [label]}
//   GET  /projects/{id}/content/labels?status=all|active|archived   → items: [{label, count}]
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace orvanta::backend {

inline constexpr std::size_t kLabelsMax = 20;      // on one post
inline constexpr std::size_t kLabelCharsMax = 64;  // code points

// Trimmed, NFC, lower-cased, NFC again.
std::string label_normal(std::string_view typed);

struct LabelProblem {
  const char* code;  // spaces, too_long, form (an empty label is "empty", with no message)
  std::string message;
};
// The first rule a label in normal form breaks, if any.
std::optional<LabelProblem> label_problem(std::string_view normal);

// The labels of a request field: each checked and normalised, then sorted and unique. Issues are
// named `<field>.<index>`.
std::vector<std::string> read_labels(const Json& list, const std::string& field, std::vector<Issue>& issues);

Reply labels_change(Context& ctx, const Call& call, const std::string& content_id);
Reply labels_of_project(Context& ctx, const Call& call, const std::string& project_id);

}  // namespace orvanta::backend
