/*
 * Keeps a per-meeting lease row in analysis_runs and per-part failure reasons in
 * analysis_failures, each method leasing its own connection from the shared Database. A caller
 * takes the lease with hold and renews it the same way while it works. It gives the lease up with
 * release, and records, clears and reads failures per part.
 */
#include "store/analysis_runs.hpp"

namespace skivra::server::store {

Result<bool> AnalysisRuns::hold(std::int64_t meeting_id, std::string_view holder,
                                std::int64_t now_ms, std::int64_t lease_ms) {
  auto db = database_.lease();
  // One statement: two holders asking at once cannot both win.
  SKIVRA_STORE_CHECK(run(db->query(
      "INSERT INTO analysis_runs (meeting_id, holder, lease_until_ms) VALUES (?1, ?2, ?3 + ?4) "
      "ON CONFLICT (meeting_id) DO UPDATE SET holder = excluded.holder, "
      "lease_until_ms = excluded.lease_until_ms "
      "WHERE analysis_runs.holder = excluded.holder OR analysis_runs.lease_until_ms <= ?3",
      meeting_id, holder, now_ms, lease_ms)));
  // changes() counts the row the upsert wrote, and the WHERE leaves a conflicting row untouched.
  // For example, if A holds until 1000, B asking at 900 changes nothing and gets false, while B
  // asking at 1000 takes over.
  return db->changes() > 0;
}

Result<void> AnalysisRuns::release(std::int64_t meeting_id, std::string_view holder) {
  auto db = database_.lease();
  return run(db->query("DELETE FROM analysis_runs WHERE meeting_id = ? AND holder = ?", meeting_id,
                       holder));
}

Result<void> AnalysisRuns::record_failure(std::int64_t meeting_id, std::string_view part,
                                          std::string_view reason, std::int64_t now) {
  auto db = database_.lease();
  // There is one row per meeting and part, so a repeated failure of a part overwrites its reason
  // and time.
  return run(db->query(
      "INSERT INTO analysis_failures (meeting_id, part, reason, failed_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (meeting_id, part) DO UPDATE SET reason = excluded.reason, "
      "failed_at = excluded.failed_at",
      meeting_id, part, reason, now));
}

Result<void> AnalysisRuns::clear_failure(std::int64_t meeting_id, std::string_view part) {
  auto db = database_.lease();
  return run(db->query("DELETE FROM analysis_failures WHERE meeting_id = ? AND part = ?",
                       meeting_id, part));
}

Result<std::map<std::string, std::string>> AnalysisRuns::failures(std::int64_t meeting_id) {
  auto db = database_.lease();
  auto rows = all_rows(
      db->query("SELECT part, reason FROM analysis_failures WHERE meeting_id = ?", meeting_id),
      [](const Query& q) { return std::pair(q.text(0), q.text(1)); });
  if (!rows) return std::unexpected(rows.error());
  return std::map<std::string, std::string>(rows->begin(), rows->end());
}

}  // namespace skivra::server::store
