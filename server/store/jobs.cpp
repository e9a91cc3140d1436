/*
 * A SQLite job queue. enqueue adds queued rows. claim, inside one transaction, first settles
 * running jobs whose lease has run out, then takes the earliest due job of the asked kinds,
 * raising its attempts and recording the worker and lease end. renew, complete, fail, cancelled
 * and release all match id, worker and state 'running', so a worker whose lease was taken over
 * gets false or an unheld lease and its outcome is dropped. cancel ends a queued job at once; for
 * a running job it sets a flag that the worker sees through renew.
 */
#include "store/jobs.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace skivra::server::store {
namespace {

using jobs::Job;
using jobs::State;

// Why a job whose worker vanished on its last attempt failed.
constexpr std::string_view kWorkerLost = "the worker stopped before the job finished";

// The columns read_job reads, in its order (a macro so that statements stay
// string literals).
#define SKIVRA_JOB_COLUMNS                                                                \
  "id, kind, payload, state, attempts, max_attempts, progress, error, cancel_requested, " \
  "created_at_ms, run_after_ms, finished_at_ms"

// Any name not listed, "queued" included, falls back to kQueued.
State state_of(std::string_view name) {
  if (name == "running") return State::kRunning;
  if (name == "done") return State::kDone;
  if (name == "failed") return State::kFailed;
  if (name == "cancelled") return State::kCancelled;
  return State::kQueued;
}

// Indexes follow SKIVRA_JOB_COLUMNS; reordering that list means reordering these reads.
Job read_job(const Query& q) {
  Job job;
  job.id = q.integer(0);
  job.kind = q.text(1);
  job.payload = q.text(2);
  job.state = state_of(q.text(3));
  job.attempts = static_cast<int>(q.integer(4));
  job.max_attempts = static_cast<int>(q.integer(5));
  job.progress = static_cast<int>(q.integer(6));
  job.error = q.optional_text(7);
  job.cancel_requested = q.integer(8) != 0;
  job.created_at_ms = q.integer(9);
  job.run_after_ms = q.integer(10);
  job.finished_at_ms = q.optional_integer(11);
  return job;
}

// A run's outcome only counts while the run still holds the job.
Result<bool> changed(Connection& db, Result<Query> q) {
  // db.changes() counts the last statement on this connection, so q must come from db. A false
  // result means no row matched: the worker no longer holds the job, or it is not running.
  SKIVRA_STORE_CHECK(run(std::move(q)));
  return db.changes() > 0;
}

}  // namespace

Result<std::int64_t> Jobs::enqueue(std::string_view kind, std::string_view payload,
                                   const jobs::EnqueueOptions& options, std::int64_t now_ms) {
  auto db = database_.lease();
  // max_attempts is raised to at least 1 and delays to at least 0, so a delay_ms of -5 makes the
  // job due at now_ms.
  SKIVRA_STORE_CHECK(run(
      db->query("INSERT INTO jobs (kind, payload, state, attempts, max_attempts, retry_delay_ms, "
                "max_retry_delay_ms, progress, cancel_requested, created_at_ms, run_after_ms) "
                "VALUES (?, ?, 'queued', 0, ?, ?, ?, 0, 0, ?, ?)",
                kind, payload, std::max(options.max_attempts, 1),
                std::max<std::int64_t>(options.retry_delay_ms, 0),
                std::max<std::int64_t>(options.max_retry_delay_ms, 0), now_ms,
                now_ms + std::max<std::int64_t>(options.delay_ms, 0))));
  // Read on the same leased connection as the insert, so it is this job's id.
  return db->last_insert_id();
}

Result<std::optional<Job>> Jobs::claim(std::string_view worker,
                                       const std::vector<std::string>& kinds, std::int64_t now_ms,
                                       std::int64_t lease_ms) {
  auto db = database_.lease();
  // The sweeps and the claim commit together, so no other claimer sees a swept job halfway.
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  // Runs whose worker vanished: a cancellation it never saw ends the job, and
  // a vanished last attempt fails it; the rest are taken again below.
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE jobs SET state = 'cancelled', worker = NULL, lease_until_ms = NULL, "
                    "finished_at_ms = ?1 WHERE state = 'running' AND lease_until_ms <= ?1 AND "
                    "cancel_requested = 1",
                    now_ms)));
  // Runs after the cancel sweep, so an expired job that is both flagged and out of attempts ends
  // cancelled. With max_attempts 3, an expired run at attempts 3 fails with kWorkerLost; at
  // attempts 2 it stays running and the claim below can take it again, making attempts 3.
  SKIVRA_STORE_CHECK(run(db->query(
      "UPDATE jobs SET state = 'failed', error = ?2, worker = NULL, lease_until_ms = NULL, "
      "finished_at_ms = ?1 WHERE state = 'running' AND lease_until_ms <= ?1 AND "
      "attempts >= max_attempts",
      now_ms, kWorkerLost)));
  // Kinds go in as one JSON array unpacked by json_each, so one statement binds any number of
  // kinds; an empty list gives "[]" and nothing can be claimed.
  const std::string kinds_json = nlohmann::json(kinds).dump();
  // Oldest due first, id breaking ties; the new lease ends at now_ms + lease_ms.
  auto claimed = first_row(
      db->query("UPDATE jobs SET state = 'running', worker = ?1, lease_until_ms = ?2 + ?3, "
                "attempts = attempts + 1 WHERE id = (SELECT id FROM jobs WHERE kind IN "
                "(SELECT value FROM json_each(?4)) AND ((state = 'queued' AND run_after_ms <= ?2) "
                "OR (state = 'running' AND lease_until_ms <= ?2)) ORDER BY run_after_ms, id "
                "LIMIT 1) RETURNING " SKIVRA_JOB_COLUMNS,
                worker, now_ms, lease_ms, kinds_json),
      read_job);
  if (!claimed) return std::unexpected(claimed.error());
  // Committed even when nothing was claimed, so the sweeps above still take effect.
  SKIVRA_STORE_CHECK(transaction->commit());
  return std::move(*claimed);
}

Result<jobs::Lease> Jobs::renew(std::int64_t id, std::string_view worker,
                                std::optional<int> progress, std::int64_t now_ms,
                                std::int64_t lease_ms) {
  // A progress of 140 is stored as 100; an absent progress leaves the stored value through
  // COALESCE.
  if (progress) progress = std::clamp(*progress, 0, 100);
  auto db = database_.lease();
  auto row = first_row(
      db->query("UPDATE jobs SET lease_until_ms = ?, progress = COALESCE(?, progress) "
                "WHERE id = ? AND worker = ? AND state = 'running' RETURNING cancel_requested",
                now_ms + lease_ms, progress, id, worker),
      [](const Query& q) { return q.integer(0) != 0; });
  if (!row) return std::unexpected(row.error());
  // No row: this worker lost the job, so a default Lease is returned.
  if (!*row) return jobs::Lease{};
  // cancel_requested comes from cancel() and tells the worker to stop and call cancelled().
  return jobs::Lease{.held = true, .cancel_requested = **row};
}

Result<bool> Jobs::complete(std::int64_t id, std::string_view worker, std::int64_t now_ms) {
  auto db = database_.lease();
  // Clears any error left by earlier failed attempts and marks progress 100.
  return changed(*db, db->query("UPDATE jobs SET state = 'done', progress = 100, error = NULL, "
                                "worker = NULL, lease_until_ms = NULL, finished_at_ms = ? "
                                "WHERE id = ? AND worker = ? AND state = 'running'",
                                now_ms, id, worker));
}

Result<bool> Jobs::fail(std::int64_t id, std::string_view worker, std::string_view reason,
                        std::int64_t now_ms) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  struct Run {
    int attempts;
    int max_attempts;
    // Only the two retry delays are read from the row; the other options keep their defaults.
    jobs::EnqueueOptions options;
  };
  auto found =
      first_row(db->query("SELECT attempts, max_attempts, retry_delay_ms, "
                          "max_retry_delay_ms FROM jobs WHERE id = ? AND worker = ? "
                          "AND state = 'running'",
                          id, worker),
                [](const Query& q) {
                  return Run{static_cast<int>(q.integer(0)), static_cast<int>(q.integer(1)),
                             jobs::EnqueueOptions{.retry_delay_ms = q.integer(2),
                                                  .max_retry_delay_ms = q.integer(3)}};
                });
  if (!found) return std::unexpected(found.error());
  // The worker no longer holds the job, so its failure is not recorded.
  if (!*found) return false;
  const Run& current = **found;
  // attempts already counts this run, since claim raised it. With max_attempts 3, failures on runs
  // 1 and 2 requeue the job after the retry delay, keeping the reason in error; a failure on run 3
  // ends it as failed.
  if (current.attempts < current.max_attempts) {
    SKIVRA_STORE_CHECK(run(
        db->query("UPDATE jobs SET state = 'queued', error = ?, worker = NULL, "
                  "lease_until_ms = NULL, run_after_ms = ? WHERE id = ?",
                  reason, now_ms + jobs::retry_delay_ms(current.options, current.attempts), id)));
  } else {
    SKIVRA_STORE_CHECK(
        run(db->query("UPDATE jobs SET state = 'failed', error = ?, worker = NULL, "
                      "lease_until_ms = NULL, finished_at_ms = ? WHERE id = ?",
                      reason, now_ms, id)));
  }
  SKIVRA_STORE_CHECK(transaction->commit());
  return true;
}

Result<bool> Jobs::cancelled(std::int64_t id, std::string_view worker, std::int64_t now_ms) {
  auto db = database_.lease();
  return changed(*db, db->query("UPDATE jobs SET state = 'cancelled', worker = NULL, "
                                "lease_until_ms = NULL, finished_at_ms = ? "
                                "WHERE id = ? AND worker = ? AND state = 'running'",
                                now_ms, id, worker));
}

Result<bool> Jobs::release(std::int64_t id, std::string_view worker) {
  auto db = database_.lease();
  // Lowering attempts undoes claim's increment, so a released run uses up no attempt; run_after_ms
  // is left as it was.
  return changed(*db, db->query("UPDATE jobs SET state = 'queued', worker = NULL, "
                                "lease_until_ms = NULL, attempts = attempts - 1 "
                                "WHERE id = ? AND worker = ? AND state = 'running'",
                                id, worker));
}

Result<bool> Jobs::cancel(std::int64_t id, std::int64_t now_ms) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  // A queued job is cancelled outright; only when that matched nothing is a running job flagged
  // instead.
  auto queued = changed(*db, db->query("UPDATE jobs SET state = 'cancelled', "
                                       "finished_at_ms = ? WHERE id = ? AND state = 'queued'",
                                       now_ms, id));
  if (!queued) return std::unexpected(queued.error());
  bool asked = *queued;
  if (!asked) {
    auto running = changed(*db, db->query("UPDATE jobs SET cancel_requested = 1 "
                                          "WHERE id = ? AND state = 'running'",
                                          id));
    if (!running) return std::unexpected(running.error());
    asked = *running;
  }
  SKIVRA_STORE_CHECK(transaction->commit());
  // False when the job is unknown or already done, failed or cancelled.
  return asked;
}

Result<std::optional<Job>> Jobs::get(std::int64_t id) {
  auto db = database_.lease();
  return first_row(db->query("SELECT " SKIVRA_JOB_COLUMNS " FROM jobs WHERE id = ?", id), read_job);
}

#undef SKIVRA_JOB_COLUMNS

}  // namespace skivra::server::store
