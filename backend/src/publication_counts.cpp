/*
 * Answers how many publications or targets are still open, or have reached a platform, for a piece
 * of content, a project, a destination, a connection or a media item. The functions only read, on
 * the connection they are given, so inside a transaction they see its own changes. Three of the
 * queries share one list of active states, while the "reached the platform" queries spell out a
 * different one.
 */
#include "publication_counts.h"

namespace orvanta::backend {

// SQL text with its parentheses, made to follow IN directly. States left out, such as published,
// failed and cancelled, count as finished, so a new state must be added here if it should keep a
// publication active.
const char* const kActiveTargetStates =
    "('scheduled_on_platform', 'queued', 'dispatching', 'sending', 'processing', 'action_required', 'unknown')";

namespace {

// A null content_id means the query has only the project placeholder, so the second bind is
// skipped.
Result<PublicationCounts> counts(Connection& conn, const std::string& sql, const std::string& project_id,
                                 const std::string* content_id) {
  auto s = conn.prepare(sql.c_str());
  s.bind(1, project_id);
  if (content_id) s.bind(2, *content_id);
  PublicationCounts c;
  if (TRY(s.step())) c = {s.integer(0), s.integer(1), s.integer(2)};
  return c;
}

// The inner query gives each publication two 0 or 1 flags and the outer one sums them into active,
// finished and going. Take three publications: one queued and published, one all published, one
// processing. The result is 2, 1, 1. COALESCE is needed because SUM over no rows is NULL. The
// going states are all active states too, so the third number can't exceed the first.
std::string counting(const char* where) {
  return std::string(
             "SELECT COALESCE(SUM(active), 0), COALESCE(SUM(1 - active), 0), COALESCE(SUM(going), 0) FROM (SELECT "
             "EXISTS(SELECT 1 FROM publication_targets t WHERE t.publication_id = p.id AND t.state IN ") +
         kActiveTargetStates +
         ") AS active, EXISTS(SELECT 1 FROM publication_targets t WHERE t.publication_id = p.id AND t.state IN "
         "('dispatching', 'sending', 'processing', 'scheduled_on_platform')) AS going FROM publications p WHERE " +
         where + ")";
}

}  // namespace

Result<PublicationCounts> content_publication_counts(Connection& conn, const std::string& project_id,
                                                     const std::string& content_id) {
  // Built once, on the first call; the ids are bound on each call and are not part of the text.
  static const std::string sql = counting("p.project_id = ?1 AND p.content_id = ?2");
  return counts(conn, sql, project_id, &content_id);
}

Result<PublicationCounts> project_publication_counts(Connection& conn, const std::string& project_id) {
  static const std::string sql = counting("p.project_id = ?1");
  return counts(conn, sql, project_id, nullptr);
}

// Unknown counts as sent because the platform may have the post, while dispatching does not count
// yet.
Result<bool> content_sent_to_platform(Connection& conn, const std::string& project_id, const std::string& content_id) {
  auto s = conn.prepare(
      "SELECT 1 FROM publications p JOIN publication_targets t ON t.publication_id = p.id "
      "WHERE p.project_id = ? AND p.content_id = ? "
      "AND t.state IN ('sending', 'processing', 'published', 'scheduled_on_platform', 'unknown') LIMIT 1");
  s.bind(1, project_id).bind(2, content_id);
  return TRY(s.step());
}

// A target not yet settled is dated by its consent time. With since at 1000, one settled at 1000
// counts, and an unsettled one with consent at 900 does not.
Result<std::int64_t> destination_posts_since(Connection& conn, const std::string& destination_id, std::uint64_t since) {
  auto s = conn.prepare(
      "SELECT COUNT(*) FROM publication_targets WHERE destination_id = ? "
      "AND state IN ('sending', 'processing', 'published', 'scheduled_on_platform', 'unknown') "
      "AND COALESCE(settled_at, consent_at) >= ?");
  s.bind(1, destination_id).bind(2, since);
  return TRY(s.step()) ? s.integer(0) : 0;
}

// Counts targets, not publications: two active targets of one publication on this connection give
// 2.
Result<std::int64_t> connection_active_targets(Connection& conn, const std::string& connection_id) {
  static const std::string sql =
      std::string("SELECT COUNT(*) FROM publication_targets WHERE connection_id = ? AND state IN ") +
      kActiveTargetStates;
  auto s = conn.prepare(sql.c_str());
  s.bind(1, connection_id);
  return TRY(s.step()) ? s.integer(0) : 0;
}

Result<std::int64_t> media_active_publications(Connection& conn, const std::string& project_id,
                                               const std::string& media_id) {
  // Looks in the revision the publication points to, and only in the variant it uses. json_quote
  // keeps a key with a dot as one path step: a.b becomes $."a.b".media. EXISTS keeps several
  // active targets from multiplying the count, which a join would do.
  static const std::string sql =
      std::string(
          "SELECT COUNT(*) FROM publications p JOIN content_revisions r ON r.id = p.revision_id "
          "JOIN json_each(r.variants, '$.' || json_quote(p.variant_key) || '.media') m "
          "WHERE p.project_id = ?1 AND json_extract(m.value, '$.mediaId') = ?2 AND EXISTS(SELECT 1 FROM "
          "publication_targets t WHERE t.publication_id = p.id AND t.state IN ") +
      kActiveTargetStates + ")";
  auto s = conn.prepare(sql.c_str());
  s.bind(1, project_id).bind(2, media_id);
  return TRY(s.step()) ? s.integer(0) : 0;
}

}  // namespace orvanta::backend
