/*
 * Follows media uploads through the states of media_uploads. add inserts a 'signed' row, and
 * set_confirmed or set_unreadable records whether the media could be read. hold reserves plan
 * quota and grant seconds and moves confirmed uploads to 'ordered' with charge 'held'. charge then
 * books a held upload into workspace_usage and grants, while fail releases whatever it held. Every
 * read shares one column list and read_upload. own_upload and by_meeting_tokens match only the
 * caller's user and workspace; by_id matches on id alone.
 */
#include "store/imports.hpp"

#include <algorithm>

#include "crypto/secrets.hpp"

namespace skivra::server::store {
namespace {

constexpr std::size_t kTokenBytes = 16;

// The column order must match the indices in read_upload. m.token comes through a LEFT JOIN, so it
// is NULL while no meeting is linked.
#define SKIVRA_UPLOAD_COLUMNS                                                              \
  "u.id, u.token, u.workspace_id, u.owner_id, u.file_name, u.content_type, u.size_bytes, " \
  "u.media_key, u.duration_ms, u.state, u.charge, u.meeting_id, m.token, u.language, "     \
  "u.speakers, u.error "
#define SKIVRA_UPLOAD_FROM "FROM media_uploads u LEFT JOIN meetings m ON m.id = u.meeting_id "

Upload read_upload(const Query& q) {
  return Upload{.id = q.integer(0),
                .token = q.text(1),
                .workspace_id = q.integer(2),
                .owner_id = q.integer(3),
                .file_name = q.text(4),
                .content_type = q.text(5),
                .size_bytes = q.integer(6),
                .media_key = q.text(7),
                .duration_ms = q.optional_integer(8),
                .state = q.text(9),
                .charge = q.text(10),
                .meeting_id = q.optional_integer(11),
                .meeting_token = q.optional_text(12),
                .language = q.optional_text(13),
                .speakers = q.optional_integer(14),
                .error = q.optional_text(15)};
}

// A failed query keeps its error; a query that finds no row becomes import_error::kNotFound.
Result<Upload> found_or_refused(Result<std::optional<Upload>> row) {
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(import_error::kNotFound));
  return std::move(**row);
}

// An upload of another user or another workspace is indistinguishable from a missing one: both
// give kNotFound.
Result<Upload> own_upload(Connection& db, const Caller& caller, std::string_view token) {
  return found_or_refused(
      first_row(db.query("SELECT " SKIVRA_UPLOAD_COLUMNS SKIVRA_UPLOAD_FROM
                         "WHERE u.token = ? AND u.owner_id = ? AND u.workspace_id = ?",
                         token, caller.user_id, caller.workspace_id),
                read_upload));
}

// Rounds up to whole seconds and treats negatives as 0: 1 ms gives 1, 1000 gives 1, 1001 gives 2,
// and -5 gives 0.
std::int64_t whole_seconds(std::int64_t ms) { return (std::max<std::int64_t>(ms, 0) + 999) / 1000; }

// A query that returns no row counts as 0.
Result<std::int64_t> single_integer(Result<Query> q) {
  auto row = first_row(std::move(q), [](const Query& r) { return r.integer(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(0);
}

// An absent, zero or negative quota means no limit.
bool limited(const std::optional<std::int64_t>& quota) { return quota && *quota > 0; }

// What the workspace's not-yet-charged orders already reserve, so that concurrent orders cannot
// spend the same quota.
struct Held {
  std::int64_t files = 0;
  std::int64_t plan_seconds = 0;
  std::int64_t grant_seconds = 0;
};

// Sums over uploads with charge 'held'. Example: held 120 with plan 100, and held 60 with plan 60,
// gives files 2, plan_seconds 160 and grant_seconds 20.
Result<Held> held_in(Connection& db, std::int64_t workspace_id) {
  auto row = first_row(db.query("SELECT count(*), coalesce(sum(plan_seconds), 0), "
                                "coalesce(sum(held_seconds - plan_seconds), 0) FROM media_uploads "
                                "WHERE workspace_id = ? AND charge = 'held'",
                                workspace_id),
                       [](const Query& q) {
                         return Held{q.integer(0), q.integer(1), q.integer(2)};
                       });
  if (!row) return std::unexpected(row.error());
  return row->value_or(Held{});
}

}  // namespace

// The row is read back through own_upload, so the result carries the id and the table's defaults.
Result<Upload> Imports::add(const Caller& caller, const NewUpload& upload, std::int64_t now) {
  auto db = database_.lease();
  const std::string token = crypto::random_token(kTokenBytes);
  SKIVRA_STORE_CHECK(run(db->query(
      "INSERT INTO media_uploads (token, workspace_id, owner_id, file_name, content_type, "
      "size_bytes, media_key, state, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, 'signed', ?, ?)",
      token, caller.workspace_id, caller.user_id, upload.file_name, upload.content_type,
      upload.size_bytes, upload.media_key, now, now)));
  return own_upload(*db, caller, token);
}

Result<Upload> Imports::find(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  return own_upload(*db, caller, token);
}

Result<Upload> Imports::by_id(std::int64_t id) {
  auto db = database_.lease();
  return found_or_refused(
      first_row(db->query("SELECT " SKIVRA_UPLOAD_COLUMNS SKIVRA_UPLOAD_FROM "WHERE u.id = ?", id),
                read_upload));
}

// Tokens with no upload of the caller are skipped; the results follow the order of tokens.
Result<std::vector<Upload>> Imports::by_meeting_tokens(const Caller& caller,
                                                       const std::vector<std::string>& tokens) {
  auto db = database_.lease();
  std::vector<Upload> uploads;
  for (const std::string& token : tokens) {
    auto row = first_row(db->query("SELECT " SKIVRA_UPLOAD_COLUMNS SKIVRA_UPLOAD_FROM
                                   "WHERE m.token = ? AND u.owner_id = ? AND u.workspace_id = ?",
                                   token, caller.user_id, caller.workspace_id),
                         read_upload);
    if (!row) return std::unexpected(row.error());
    if (*row) uploads.push_back(std::move(**row));
  }
  return uploads;
}

// Only uncharged rows that are signed, confirmed or failed change, so a failed upload can be
// confirmed again and its error is cleared. A row that matches nothing is not an error.
Result<void> Imports::set_confirmed(std::int64_t id, std::int64_t duration_ms, std::int64_t now) {
  auto db = database_.lease();
  return run(db->query(
      "UPDATE media_uploads SET duration_ms = ?, state = 'confirmed', error = NULL, updated_at = ? "
      "WHERE id = ? AND state IN ('signed', 'confirmed', 'failed') AND charge = 'none'",
      duration_ms, now, id));
}

// Unlike set_confirmed, this leaves an already failed row as it is.
Result<void> Imports::set_unreadable(std::int64_t id, std::string_view reason, std::int64_t now) {
  auto db = database_.lease();
  return run(
      db->query("UPDATE media_uploads SET state = 'failed', error = ?, updated_at = ? "
                "WHERE id = ? AND state IN ('signed', 'confirmed') AND charge = 'none'",
                reason, now, id));
}

// Runs in one transaction. When a limit is exceeded it returns the check with need_pay set and no
// row written.
Result<OrderCheck> Imports::hold(const Caller& caller, const std::vector<std::string>& tokens,
                                 const OrderTerms& terms, std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());

  OrderCheck check;
  std::vector<std::size_t> fresh;  // positions of the uploads this order holds
  for (const std::string& token : tokens) {
    auto upload = own_upload(*db, caller, token);
    if (!upload) return std::unexpected(upload.error());
    // An upload still 'signed', or one that failed while uncharged and without a meeting, refuses
    // the whole order with kNotReady.
    if (upload->state == "signed" ||
        (upload->state == "failed" && upload->charge == "none" && !upload->meeting_id)) {
      return std::unexpected(std::string(import_error::kNotReady));
    }
    // The same upload named twice, possibly through different entries, is listed once.
    const bool duplicate = std::ranges::any_of(
        check.uploads, [&upload](const Upload& known) { return known.id == upload->id; });
    if (duplicate) continue;
    // Only confirmed uploads become new holds. Uploads already ordered or beyond are reported back
    // but are neither counted nor held again.
    if (upload->state == "confirmed") {
      fresh.push_back(check.uploads.size());
      check.seconds += whole_seconds(upload->duration_ms.value_or(0));
    }
    check.uploads.push_back(std::move(*upload));
  }
  check.file_count = static_cast<std::int64_t>(fresh.size());

  auto held = held_in(*db, caller.workspace_id);
  if (!held) return std::unexpected(held.error());
  auto usage = first_row(db->query("SELECT uploads, asr_seconds FROM workspace_usage "
                                   "WHERE workspace_id = ? AND period_start = ?",
                                   caller.workspace_id, terms.period_start),
                         [](const Query& q) { return std::pair(q.integer(0), q.integer(1)); });
  if (!usage) return std::unexpected(usage.error());
  const auto [uploads_used, asr_used] = usage->value_or(std::pair<std::int64_t, std::int64_t>());

  // Adds the files held by other orders to the period's charged uploads. Example: quota 10, 7
  // used, 1 held and 3 fresh gives 11, which is over 10 and needs payment.
  check.monthly_uploads_used = uploads_used + held->files;
  if (limited(terms.upload_quota)) {
    check.monthly_upload_limit = terms.upload_quota;
    if (check.monthly_uploads_used + check.file_count > *terms.upload_quota) {
      check.need_pay = true;
      check.error_code = "upload_limit_exceeded";
    }
  }

  std::int64_t plan_left = 0;
  if (limited(terms.asr_quota)) {
    // The per-row max clamps an overdrawn grant to 0 before summing, and expired grants are left
    // out.
    auto grants_left = single_integer(
        db->query("SELECT coalesce(sum(max(grant_seconds - used_seconds, 0)), 0) FROM grants "
                  "WHERE user_id = ? AND (expires_at IS NULL OR expires_at > ?)",
                  caller.user_id, now));
    if (!grants_left) return std::unexpected(grants_left.error());
    // Example: quota 3600, 3000 used and 200 held from the plan leaves 400. The grant seconds
    // other orders hold are subtracted the same way.
    plan_left = std::max<std::int64_t>(0, *terms.asr_quota - asr_used - held->plan_seconds);
    const std::int64_t grant_left = std::max<std::int64_t>(0, *grants_left - held->grant_seconds);
    check.balance_seconds = plan_left + grant_left;
    // An upload-limit error found above keeps its error code.
    if (!check.need_pay && check.seconds > *check.balance_seconds) {
      check.need_pay = true;
      check.error_code = "insufficient_balance";
    }
  }
  // Returns before the commit, so none of the reads lead to writes.
  if (check.need_pay) return check;

  // Each fresh upload draws from the plan first, and the rest is left for grants at charge time.
  // Example: 400 left and two uploads of 300 take 300, then 100, leaving 200 for grants.
  for (const std::size_t at : fresh) {
    Upload& upload = check.uploads[at];
    const std::int64_t seconds = whole_seconds(upload.duration_ms.value_or(0));
    // Unlimited time: the plan covers it all.
    const std::int64_t from_plan =
        limited(terms.asr_quota) ? std::min(seconds, plan_left) : seconds;
    // With no time limit plan_left stays 0, because min(0, from_plan) is 0.
    plan_left -= std::min(plan_left, from_plan);
    SKIVRA_STORE_CHECK(run(db->query(
        "UPDATE media_uploads SET state = 'ordered', charge = 'held', held_seconds = ?, "
        "plan_seconds = ?, period_start = ?, language = ?, speakers = ?, error = NULL, "
        "updated_at = ? WHERE id = ?",
        seconds, from_plan, terms.period_start, terms.language, terms.speakers, now, upload.id)));
    // Mirrors the stored changes in the returned copy.
    upload.state = "ordered";
    upload.charge = "held";
    upload.language = terms.language;
    upload.speakers = terms.speakers;
  }
  SKIVRA_STORE_CHECK(transaction->commit());
  return check;
}

// The meeting is linked whatever the upload's state.
Result<void> Imports::set_meeting(std::int64_t id, std::int64_t meeting_id, std::int64_t now) {
  auto db = database_.lease();
  return run(db->query("UPDATE media_uploads SET meeting_id = ?, updated_at = ? WHERE id = ?",
                       meeting_id, now, id));
}

// Does nothing and succeeds unless the upload is still held, so a repeated call does not charge
// twice.
Result<void> Imports::charge(std::int64_t id, std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto row =
      first_row(db->query("SELECT workspace_id, owner_id, held_seconds, plan_seconds, period_start "
                          "FROM media_uploads WHERE id = ? AND charge = 'held'",
                          id),
                [](const Query& q) {
                  return std::tuple(q.integer(0), q.integer(1), q.integer(2), q.integer(3),
                                    q.optional_integer(4).value_or(0));
                });
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};  // charged before, or released
  const auto [workspace_id, owner_id, seconds, plan_seconds, period_start] = **row;
  // Creates or extends the period's usage row, adding one upload and the held seconds.
  SKIVRA_STORE_CHECK(run(
      db->query("INSERT INTO workspace_usage (workspace_id, period_start, uploads, asr_seconds) "
                "VALUES (?, ?, 1, ?) ON CONFLICT (workspace_id, period_start) DO UPDATE SET "
                "uploads = uploads + 1, asr_seconds = asr_seconds + excluded.asr_seconds",
                workspace_id, period_start, seconds)));
  // Spends grants that expire soonest first, grants that never expire last, and breaks ties by id.
  auto grants = all_rows(db->query("SELECT id, grant_seconds - used_seconds FROM grants "
                                   "WHERE user_id = ? AND used_seconds < grant_seconds "
                                   "AND (expires_at IS NULL OR expires_at > ?) "
                                   "ORDER BY expires_at IS NULL, expires_at, id",
                                   owner_id, now),
                         [](const Query& q) { return std::pair(q.integer(0), q.integer(1)); });
  if (!grants) return std::unexpected(grants.error());
  // The part beyond the plan is owed to grants. Example: held 300 with plan 100 owes 200; grants
  // with 150 and 500 left give up 150 and then 50.
  std::int64_t owed = seconds - plan_seconds;
  for (const auto& [grant_id, left] : *grants) {
    if (owed <= 0) break;
    const std::int64_t used = std::min(owed, left);
    SKIVRA_STORE_CHECK(run(db->query(
        "UPDATE grants SET used_seconds = used_seconds + ? WHERE id = ?", used, grant_id)));
    owed -= used;
  }
  SKIVRA_STORE_CHECK(run(
      db->query("UPDATE media_uploads SET state = 'transcribed', charge = 'charged', error = NULL, "
                "updated_at = ? WHERE id = ?",
                now, id)));
  return transaction->commit();
}

// Clearing charge, held_seconds and plan_seconds takes the upload out of held_in's sums. An upload
// already charged is never released.
Result<void> Imports::fail(std::int64_t id, std::string_view reason, std::int64_t now) {
  auto db = database_.lease();
  return run(
      db->query("UPDATE media_uploads SET state = 'failed', charge = 'none', held_seconds = 0, "
                "plan_seconds = 0, error = ?, updated_at = ? WHERE id = ? AND charge != 'charged'",
                reason, now, id));
}

}  // namespace skivra::server::store
