/*
 * Records which workspaces the demo seed has run for: seeded() checks for a seed_marks row and
 * mark() inserts one, with any conflicting insert ignored rather than reported.
 */
#include "store/seed_marks.hpp"

namespace skivra::server::store {

Result<bool> SeedMarks::seeded(std::int64_t workspace_id) {
  auto db = database_.lease();
  auto row = first_row(db->query("SELECT 1 FROM seed_marks WHERE workspace_id = ?", workspace_id),
                       [](const Query&) { return true; });
  if (!row) return std::unexpected(row.error());
  // The row mapper ignores the columns; only whether a row came back matters.
  return row->has_value();
}

Result<void> SeedMarks::mark(std::int64_t workspace_id, std::int64_t now) {
  auto db = database_.lease();
  return run(db->query(
      "INSERT INTO seed_marks (workspace_id, seeded_at) VALUES (?, ?) ON CONFLICT DO NOTHING",
      workspace_id, now));
}

}  // namespace skivra::server::store
