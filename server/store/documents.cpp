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
  return run(
      db->query("INSERT INTO summary_templates (workspace_id, user_id, settings, updated_at) "
                "VALUES (?, ?, ?, ?) ON CONFLICT (workspace_id, user_id) "
                "DO UPDATE SET settings = excluded.settings, updated_at = excluded.updated_at",
                workspace_id, user_id, settings, now));
}

Result<void> Analytics::add(const std::vector<AnalyticsEvent>& events) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  for (const auto& event : events) {
    SKIVRA_STORE_CHECK(run(db->query(
        "INSERT INTO analytics_events (name, properties, occurred_at_ms, received_at_ms, "
        "user_id, profile_id) VALUES (?, ?, ?, ?, ?, ?)",
        event.name, event.properties, event.occurred_at_ms, event.received_at_ms, event.user_id,
        event.profile_id)));
  }
  return transaction->commit();
}

Result<std::vector<AnalyticsEvent>> Analytics::list(const std::optional<std::string>& name,
                                                    std::int64_t after_id, int limit) {
  auto db = database_.lease();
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
