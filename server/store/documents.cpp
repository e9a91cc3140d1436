/*
 * Stores two kinds of JSON text. The first is summary settings, one row per workspace and user,
 * replaced on each put. The second is analytics events, added in batches, listed by id and trimmed
 * by age and then by total size. Each method leases one connection for its whole run, and add and
 * forget wrap their several statements in one transaction.
 */
#include "store/documents.hpp"

namespace skivra::server::store {
Result<std::optional<std::string>> Templates::get(std::int64_t workspace_id, std::int64_t user_id) {
  auto db = database_.lease();
  return first_row(
      db->query("SELECT settings FROM summary_templates WHERE workspace_id = ? AND user_id = ?",
                workspace_id, user_id),
      [](const Query& q) { return q.text(0); });
}

Result<void> Templates::put(std::int64_t workspace_id, std::int64_t user_id,
                            std::string_view settings, std::int64_t now) {
  auto db = database_.lease();
  // The upsert is keyed on (workspace_id, user_id), so a second put for the same pair replaces
  // settings and updated_at instead of adding a row.
  return run(
      db->query("INSERT INTO summary_templates (workspace_id, user_id, settings, updated_at) "
                "VALUES (?, ?, ?, ?) ON CONFLICT (workspace_id, user_id) "
                "DO UPDATE SET settings = excluded.settings, updated_at = excluded.updated_at",
                workspace_id, user_id, settings, now));
}

Result<void> Analytics::add(const std::vector<AnalyticsEvent>& events) {
  auto db = database_.lease();
  // A failing insert returns early from the loop, and the Transaction destructor then rolls back
  // every event of the batch.
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  for (const auto& event : events) {
    SKIVRA_STORE_CHECK(run(
        db->query("INSERT INTO analytics_events (name, properties, occurred_at_ms, received_at_ms, "
                  "user_id, profile_id) VALUES (?, ?, ?, ?, ?, ?)",
                  event.name, event.properties, event.occurred_at_ms, event.received_at_ms,
                  event.user_id, event.profile_id)));
  }
  return transaction->commit();
}

namespace {

// The per-row part of AnalyticsEvent::stored_bytes(): ids, times and the
// record's own framing.
constexpr std::int64_t kEventRowBytes = 64;

}  // namespace

// Adds the byte sizes of the texts to a fixed 64 per row. For example, name "open" (4), properties
// "{}" (2) and no profile give 4 + 2 + 64 = 70. The SQL in forget computes the same sum, casting
// to BLOB so that length counts bytes rather than characters.
std::int64_t AnalyticsEvent::stored_bytes() const {
  return static_cast<std::int64_t>(name.size() + properties.size() +
                                   (profile_id ? profile_id->size() : 0)) +
         kEventRowBytes;
}

Result<std::int64_t> Analytics::forget(std::int64_t received_before_ms, std::int64_t keep_bytes) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  // The age cut runs first, so the size cut only weighs the events that survive it.
  SKIVRA_STORE_CHECK(
      run(db->query("DELETE FROM analytics_events WHERE received_at_ms < ?", received_before_ms)));
  // Newest first: the first event at which the running size passes the
  // limit, and everything older, goes.
  auto cut = first_row(
      db->query("SELECT id FROM (SELECT id, SUM(length(CAST(name AS BLOB)) + "
                "length(CAST(properties AS BLOB)) + ifnull(length(CAST(profile_id AS BLOB)), 0) "
                "+ ?1) OVER (ORDER BY id DESC) AS newer FROM analytics_events) "
                "WHERE newer > ?2 ORDER BY id DESC LIMIT 1",
                kEventRowBytes, keep_bytes),
      [](const Query& q) { return q.integer(0); });
  if (!cut) return std::unexpected(cut.error());
  // Example: keep_bytes 150 and events 1 to 3 of 70 bytes each. The running sums newest first are
  // 70, 140 and 210, so id 1 is the cut, the rows with id up to 1 are deleted, and 140 bytes
  // remain.
  if (*cut) {
    SKIVRA_STORE_CHECK(run(db->query("DELETE FROM analytics_events WHERE id <= ?", **cut)));
  }
  // ifnull turns the SUM over an empty table, which is NULL, into 0.
  auto kept = first_row(
      db->query("SELECT ifnull(SUM(length(CAST(name AS BLOB)) + length(CAST(properties AS BLOB)) "
                "+ ifnull(length(CAST(profile_id AS BLOB)), 0) + ?), 0) FROM analytics_events",
                kEventRowBytes),
      [](const Query& q) { return q.integer(0); });
  if (!kept) return std::unexpected(kept.error());
  // The remaining size is read inside the transaction, so it matches what the commit leaves
  // stored.
  SKIVRA_STORE_CHECK(transaction->commit());
  return kept->value_or(0);
}

Result<std::vector<AnalyticsEvent>> Analytics::list(const std::optional<std::string>& name,
                                                    std::int64_t after_id, int limit) {
  auto db = database_.lease();
  // ?2 IS NULL lets an unset name match every event. Ids must be strictly above after_id, so the
  // last id of one page serves as after_id for the next.
  return all_rows(
      db->query("SELECT id, name, properties, occurred_at_ms, received_at_ms, user_id, profile_id "
                "FROM analytics_events WHERE id > ? AND (?2 IS NULL OR name = ?2) "
                "ORDER BY id LIMIT ?3",
                after_id, name, limit),
      [](const Query& q) {
        return AnalyticsEvent{q.integer(0),      q.text(1),    q.text(2),
                              q.integer(3),      q.integer(4), q.optional_integer(5),
                              q.optional_text(6)};
      });
}

}  // namespace skivra::server::store
