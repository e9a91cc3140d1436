/*
 * Stores meetings and their transcripts in SQLite: creating, finding, opening, changing and
 * removing meetings, reading pages of them, keeping transcript sentences and speaker aliases, and
 * searching titles and sentences. Permission checks go through rows::editable for changes and
 * rows::access for reads before any row is touched. Transcript writes compare the new sentences
 * with the stored ones and write only differing rows, so a long transcript with one corrected
 * sentence costs one update. Search uses the FTS5 trigram tables when the text has at least three
 * characters and a plain scan otherwise; both answer at most one hit per meeting, titles first.
 */
#include "store/meetings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "crypto/secrets.hpp"
#include "store/library_rows.hpp"

namespace skivra::server::store {
namespace {

using rows::refuse;

// Random bytes in a new meeting's public token.
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kMediaKeyBytes = 24;
// Longer sentences are cut around the match for a search snippet.
constexpr int kWholeSentenceBytes = 400;
// Tokens of sentence context the FTS5 snippet may show around a match.
constexpr int kSnippetTokens = 64;
// The trigram index finds nothing shorter than this many characters; such
// searches read the rows instead.
constexpr std::size_t kIndexedCharacters = 3;

// An absent value passes; only a present text must parse as JSON.
bool valid_json(const std::optional<std::string>& text) {
  return !text || nlohmann::json::accept(*text);
}

bool valid_permission(const std::optional<std::string>& permission) {
  return !permission || *permission == "private" || *permission == "workspace" ||
         *permission == "public";
}

// Fields with no value are left out: an empty kind and no recording status give "{}".
std::string new_extra(const NewMeeting& meeting) {
  nlohmann::json extra = nlohmann::json::object();
  if (!meeting.kind.empty()) extra["kind"] = meeting.kind;
  if (meeting.recording_status) extra["recording_status"] = *meeting.recording_status;
  return extra.dump();
}

Result<Meeting> read_by_id(Connection& db, std::int64_t id) {
  auto found =
      first_row(db.query("SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM "WHERE m.id = ?", id),
                rows::read_meeting);
  if (!found) return std::unexpected(found.error());
  // The query succeeded but matched no row.
  if (!*found) return refuse(library_error::kNotFound);
  return std::move(**found);
}

Result<void> touch(Connection& db, std::int64_t meeting_id, std::int64_t now) {
  return run(db.query("UPDATE meetings SET updated_at = ? WHERE id = ?", now, meeting_id));
}

// Writes sentences[from..] under consecutive indexes starting at first_index: from 0 with
// first_index 5 and three sentences gives idx 5, 6, 7.
Result<void> insert_sentences(Connection& db, std::int64_t meeting_id, std::int64_t first_index,
                              const std::vector<Sentence>& sentences, std::size_t from) {
  for (std::size_t i = from; i < sentences.size(); ++i) {
    const Sentence& s = sentences[i];
    SKIVRA_STORE_CHECK(run(
        db.query("INSERT INTO transcript_sentences "
                 "(meeting_id, idx, start_ms, end_ms, speaker_id, text) VALUES (?, ?, ?, ?, ?, ?)",
                 meeting_id, first_index + static_cast<std::int64_t>(i - from), s.start_ms,
                 s.end_ms, s.speaker_id, s.text)));
  }
  return {};
}

// Makes the rows of the meeting equal `sentences`, given the rows it has
// (`stored`): rows that differ are changed in place, surplus rows deleted,
// new ones added. Correcting one sentence of a long transcript, or saving a
// live transcript that only grew, writes only those rows (and their entries
// in the search index).
Result<void> write_sentences(Connection& db, std::int64_t meeting_id,
                             const std::vector<Sentence>& stored,
                             const std::vector<Sentence>& sentences) {
  // With 10 stored and 12 new sentences where the fourth differs, this compares 10, updates one
  // row, deletes nothing and inserts idx 10 and 11; with 7 new ones it compares 7 and deletes idx
  // 7 to 9.
  const std::size_t common = std::min(stored.size(), sentences.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (stored[i] == sentences[i]) continue;
    const Sentence& s = sentences[i];
    SKIVRA_STORE_CHECK(run(db.query(
        "UPDATE transcript_sentences SET start_ms = ?, end_ms = ?, speaker_id = ?, "
        "text = ? WHERE meeting_id = ? AND idx = ?",
        s.start_ms, s.end_ms, s.speaker_id, s.text, meeting_id, static_cast<std::int64_t>(i))));
  }
  if (stored.size() > common) {
    SKIVRA_STORE_CHECK(
        run(db.query("DELETE FROM transcript_sentences WHERE meeting_id = ? AND idx >= ?",
                     meeting_id, static_cast<std::int64_t>(common))));
  }
  // common is passed both as the first index and the start position, so each new sentence's idx
  // equals its place in `sentences`.
  return insert_sentences(db, meeting_id, static_cast<std::int64_t>(common), sentences, common);
}

// An edit covers the stored sentences up to the latest start among the
// edited ones; stored sentences that start later were never in the editor
// (a shortened preview, or sentences added after it loaded) and stay,
// after the edited ones. An empty edit covers nothing.
std::vector<Sentence> with_unsent_tail(const std::vector<Sentence>& stored,
                                       const std::vector<Sentence>& edited) {
  if (edited.empty()) return stored;
  // Seeded from the first edited start so the loop only has to take the maximum. Edited starts 0,
  // 5000 and 12000 cover up to 12000: stored sentences at 15000 and 20000 are kept after them, one
  // at 12000 is not.
  std::int64_t covered = edited.front().start_ms;
  for (const Sentence& s : edited) covered = std::max(covered, s.start_ms);
  // The edited sentences keep their order; the kept tail follows in stored order, without sorting.
  std::vector<Sentence> result = edited;
  for (const Sentence& s : stored) {
    if (s.start_ms > covered) result.push_back(s);
  }
  return result;
}

Result<std::vector<Sentence>> read_sentences(Connection& db, std::int64_t meeting_id) {
  // Ordered by idx so the vector's positions line up with the stored indexes that write_sentences
  // compares and updates by position.
  return all_rows(db.query("SELECT start_ms, end_ms, speaker_id, text FROM transcript_sentences "
                           "WHERE meeting_id = ? ORDER BY idx",
                           meeting_id),
                  [](const Query& q) {
                    return Sentence{q.integer(0), q.integer(1), q.text(2), q.text(3)};
                  });
}

Result<std::map<std::string, std::string>> read_aliases(Connection& db, std::int64_t meeting_id) {
  auto rows = all_rows(
      db.query("SELECT speaker_id, name FROM speaker_aliases WHERE meeting_id = ?", meeting_id),
      [](const Query& q) { return std::pair(q.text(0), q.text(1)); });
  if (!rows) return std::unexpected(rows.error());
  return std::map<std::string, std::string>(rows->begin(), rows->end());
}

// The search text without surrounding blanks and without NULs, which would
// end the query text early.
std::string search_text(std::string_view text) {
  // NULs are dropped before trimming, so a text of only blanks and NULs becomes empty and search
  // answers no hits.
  std::string clean;
  for (char c : text) {
    if (c != '\0') clean += c;
  }
  const auto first = clean.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return clean.substr(first, clean.find_last_not_of(" \t\r\n") - first + 1);
}

// `text` as one FTS5 phrase: every character is searched for, none is an
// operator.
std::string as_phrase(std::string_view text) {
  // Inside an FTS5 string a double quote is written twice: a"b becomes "a""b".
  std::string phrase = "\"";
  for (char c : text) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  phrase += '"';
  return phrase;
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  // Counts the bytes that do not start with bits 10, which are UTF-8 continuation bytes: "né" is 3
  // bytes and 2 characters.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

SearchHit read_hit(const Query& q) {
  return SearchHit{q.text(0), q.text(1), q.text(2), q.optional_integer(3)};
}

// Whether `hits` may take one more hit for `token`: room left and no hit for
// that meeting yet.
bool takes(const std::vector<SearchHit>& hits, const std::string& token, int limit) {
  // Linear in the hits so far; the limit is clamped in search, so the list stays short.
  return std::ssize(hits) < limit &&
         std::ranges::none_of(hits, [&](const SearchHit& h) { return h.meeting_token == token; });
}

Result<std::vector<SearchHit>> indexed_search(Connection& db, const Caller& caller,
                                              const std::string& phrase, int limit) {
  // The caller's user and workspace ids are bound as ?1 and ?2 for SKIVRA_MEETING_LISTED. A title
  // hit shows a title prefix and has no start time.
  auto hits =
      all_rows(db.query("SELECT m.token, m.title, substr(m.title, 1, ?5), NULL FROM title_search "
                        "JOIN meetings m ON m.id = title_search.rowid "
                        "WHERE title_search MATCH ?3 AND" SKIVRA_MEETING_LISTED
                        "ORDER BY title_search.rank LIMIT ?4",
                        caller.user_id, caller.workspace_id, phrase, limit, kWholeSentenceBytes),
               read_hit);
  if (!hits) return std::unexpected(hits.error());
  // Best sentence per meeting first; snippets only for the hits kept.
  auto best = all_rows(
      db.query(
          "SELECT m.token, m.title, s.id, s.start_ms, MIN(transcript_search.rank) AS best "
          "FROM transcript_search JOIN transcript_sentences s ON s.id = transcript_search.rowid "
          "JOIN meetings m ON m.id = s.meeting_id "
          "WHERE transcript_search MATCH ?3 AND" SKIVRA_MEETING_LISTED
          "GROUP BY m.id ORDER BY best LIMIT ?4",
          caller.user_id, caller.workspace_id, phrase, limit),
      [](const Query& q) { return std::tuple(q.text(0), q.text(1), q.integer(2), q.integer(3)); });
  if (!best) return std::unexpected(best.error());
  for (auto& [token, title, sentence_id, start_ms] : *best) {
    // Skips meetings already matched by title and stops adding once the limit is reached, so
    // titles outrank sentences.
    if (!takes(*hits, token, limit)) continue;
    // A sentence up to kWholeSentenceBytes bytes is shown whole; a longer one is cut by FTS5
    // around the match, with no highlight marks and an ellipsis where text was cut.
    auto snippet = first_row(
        db.query(
            "SELECT CASE WHEN length(CAST(s.text AS BLOB)) <= ?3 THEN s.text "
            "ELSE snippet(transcript_search, 0, '', '', '…', ?4) END "
            "FROM transcript_search JOIN transcript_sentences s ON s.id = transcript_search.rowid "
            "WHERE transcript_search MATCH ?1 AND transcript_search.rowid = ?2",
            phrase, sentence_id, kWholeSentenceBytes, kSnippetTokens),
        [](const Query& q) { return q.text(0); });
    if (!snippet) return std::unexpected(snippet.error());
    // A snippet query that finds no row gives an empty snippet instead of dropping the hit.
    hits->push_back(SearchHit{token, title, snippet->value_or(""), start_ms});
  }
  return hits;
}

// For texts too short for the trigram index: a plain scan of the caller's
// meetings, newest first (ASCII letters compared without case).
Result<std::vector<SearchHit>> scanned_search(Connection& db, const Caller& caller,
                                              const std::string& text, int limit) {
  // instr on lower() of both sides finds the text anywhere in the title; SQLite's lower() changes
  // ASCII letters only, so other letters must match in case.
  auto hits =
      all_rows(db.query("SELECT m.token, m.title, substr(m.title, 1, ?5), NULL FROM meetings m "
                        "WHERE instr(lower(m.title), lower(?3)) > 0 AND" SKIVRA_MEETING_LISTED
                        "ORDER BY m.created_at DESC, m.id DESC LIMIT ?4",
                        caller.user_id, caller.workspace_id, text, limit, kWholeSentenceBytes),
               read_hit);
  if (!hits) return std::unexpected(hits.error());
  // MIN(s.idx) makes the bare columns come from the earliest matching sentence per meeting, and
  // the snippet is that sentence's prefix rather than text around the match.
  auto sentences =
      all_rows(db.query("SELECT m.token, m.title, substr(s.text, 1, ?5), s.start_ms, MIN(s.idx) "
                        "FROM meetings m JOIN transcript_sentences s ON s.meeting_id = m.id "
                        "WHERE instr(lower(s.text), lower(?3)) > 0 AND" SKIVRA_MEETING_LISTED
                        "GROUP BY m.id ORDER BY m.created_at DESC, m.id DESC LIMIT ?4",
                        caller.user_id, caller.workspace_id, text, limit, kWholeSentenceBytes),
               read_hit);
  if (!sentences) return std::unexpected(sentences.error());
  for (auto& hit : *sentences) {
    if (takes(*hits, hit.meeting_token, limit)) hits->push_back(std::move(hit));
  }
  return hits;
}

}  // namespace

namespace rows {

// Reads the row back by its new id so the answer carries the values the database filled in, such
// as columns this insert leaves to their defaults.
Result<Meeting> insert_meeting(Connection& db, const Caller& caller, const NewMeeting& meeting,
                               std::int64_t now) {
  const std::optional<CalendarMeeting>& calendar = meeting.calendar;
  SKIVRA_STORE_CHECK(run(db.query(
      "INSERT INTO meetings (token, workspace_id, owner_id, title, language, duration_ms, payed, "
      "extra, calendar_title, calendar_start_at, calendar_end_at, status, media_key, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      crypto::random_token(kTokenBytes), caller.workspace_id, caller.user_id, meeting.title,
      meeting.language, meeting.duration_ms, meeting.payed, new_extra(meeting),
      calendar ? std::optional(calendar->title) : std::nullopt,
      calendar ? std::optional(calendar->start_at) : std::nullopt,
      calendar ? std::optional(calendar->end_at) : std::nullopt, meeting.status, meeting.media_key,
      now, now)));
  return read_by_id(db, db.last_insert_id());
}

// The transcript writer for callers outside Meetings that already hold a connection and a
// transaction, such as LiveSessions::persist.
Result<void> replace_sentences(Connection& db, std::int64_t meeting_id,
                               const std::vector<Sentence>& sentences) {
  auto stored = read_sentences(db, meeting_id);
  if (!stored) return std::unexpected(stored.error());
  return write_sentences(db, meeting_id, *stored, sentences);
}

}  // namespace rows

bool is_live(const Meeting& meeting) {
  // Parsed with exceptions off: extra that is not valid JSON, or not an object, counts as not
  // live.
  const auto extra = nlohmann::json::parse(meeting.extra, nullptr, false);
  return extra.is_object() && extra.value("kind", "") == kNotepadKind &&
         extra.value("recording_status", "") == kRecording;
}

Result<Meeting> Meetings::create(const Caller& caller, const NewMeeting& meeting,
                                 std::int64_t now) {
  // Checked before a connection is leased; rows::insert_meeting itself does not check the
  // duration.
  if (meeting.duration_ms < 0) return refuse(library_error::kInvalid);
  auto db = database_.lease();
  return rows::insert_meeting(*db, caller, meeting, now);
}

Result<Meeting> Meetings::find(std::string_view token) {
  auto db = database_.lease();
  auto found = first_row(
      db->query("SELECT " SKIVRA_MEETING_COLUMNS SKIVRA_MEETING_FROM "WHERE m.token = ?", token),
      rows::read_meeting);
  if (!found) return std::unexpected(found.error());
  if (!*found) return refuse(library_error::kNotFound);
  return std::move(**found);
}

Result<MeetingAccess> Meetings::open(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  return rows::access(*db, caller, token);
}

Result<MeetingAccess> Meetings::open_public(std::string_view token) {
  auto found = find(token);
  if (!found) return std::unexpected(found.error());
  // Any permission other than "public" is refused, with no caller to check access for.
  if (found->permission != "public") return refuse(library_error::kForbidden);
  return MeetingAccess{std::move(*found), false};
}

Result<Meeting> Meetings::update(const Caller& caller, std::string_view token,
                                 const MeetingChanges& changes, std::int64_t now) {
  // All checks run before the connection is leased, so an invalid change writes nothing.
  if (!valid_permission(changes.permission) || !valid_json(changes.outline) ||
      !valid_json(changes.insights) || changes.duration_ms.value_or(0) < 0) {
    return refuse(library_error::kInvalid);
  }
  auto db = database_.lease();
  auto meeting = rows::editable(*db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  // Absent fields bind as NULL and coalesce keeps the stored value. Clearing wins over setting:
  // status 0b011 with set 0b100 and clear 0b001 becomes 0b110.
  SKIVRA_STORE_CHECK(run(db->query(
      "UPDATE meetings SET title = coalesce(?2, title), language = coalesce(?3, language), "
      "duration_ms = coalesce(?4, duration_ms), status = (status | ?5) & ~?6, "
      "payed = coalesce(?7, payed), permission = coalesce(?8, permission), "
      "extra = CASE WHEN ?9 IS NULL THEN extra ELSE json_set(extra, '$.recording_status', ?9) END, "
      "summary = coalesce(?10, summary), outline = coalesce(?11, outline), "
      "insights = coalesce(?12, insights), updated_at = ?13 WHERE id = ?1",
      meeting->id, changes.title, changes.language, changes.duration_ms, changes.set_status,
      changes.clear_status, changes.payed, changes.permission, changes.recording_status,
      changes.summary, changes.outline, changes.insights, now)));
  // Re-read so the answer shows the row after the update, including values the update left alone.
  return read_by_id(*db, meeting->id);
}

Result<void> Meetings::remove(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  auto meeting = rows::editable(*db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  return run(db->query("DELETE FROM meetings WHERE id = ?", meeting->id));
}

Result<std::string> Meetings::new_media_key(const Caller& caller, std::string_view token,
                                            std::int64_t now) {
  auto db = database_.lease();
  auto meeting = rows::editable(*db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  // Always a new key, replacing any earlier one, unlike LiveSessions::media_key, which reuses an
  // existing key.
  std::string key = crypto::random_token(kMediaKeyBytes);
  SKIVRA_STORE_CHECK(run(db->query("UPDATE meetings SET media_key = ?, updated_at = ? WHERE id = ?",
                                   key, now, meeting->id)));
  return key;
}

Result<MeetingPage> Meetings::mine(const Caller& caller, Page page) {
  page = rows::clamp(page);
  auto db = database_.lease();
  // Fetches page.limit + 1 rows with the clamped page, and read_page receives that same page.
  return rows::read_page(
      db->query(rows::kMineSql, caller.user_id, caller.workspace_id, page.limit + 1, page.offset),
      page);
}

Result<MeetingPage> Meetings::home_feed(const Caller& caller, Page page) {
  page = rows::clamp(page);
  auto db = database_.lease();
  return rows::read_page(db->query(rows::kHomeFeedSql, caller.user_id, caller.workspace_id,
                                   page.limit + 1, page.offset),
                         page);
}

Result<void> Meetings::replace_transcript(const Caller& caller, std::string_view token,
                                          const std::vector<Sentence>& sentences,
                                          std::int64_t now) {
  // The rewrite ignores the stored sentences, and whether anything changed is dropped.
  auto rewritten = rewrite_transcript(caller, token, now,
                                      [&](const std::vector<Sentence>&) { return sentences; });
  if (!rewritten) return std::unexpected(rewritten.error());
  return {};
}

Result<bool> Meetings::edit_transcript(const Caller& caller, std::string_view token,
                                       const std::vector<Sentence>& sentences, std::int64_t now) {
  // Sentences that start after the last edited one are kept, so an editor holding a shortened or
  // older view does not delete them.
  return rewrite_transcript(caller, token, now, [&](const std::vector<Sentence>& stored) {
    return with_unsent_tail(stored, sentences);
  });
}

Result<bool> Meetings::rewrite_transcript(
    const Caller& caller, std::string_view token, std::int64_t now,
    const std::function<std::vector<Sentence>(const std::vector<Sentence>&)>& rewrite) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto meeting = rows::editable(*db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  auto stored = read_sentences(*db, meeting->id);
  if (!stored) return std::unexpected(stored.error());
  const std::vector<Sentence> sentences = rewrite(*stored);
  // An unchanged transcript answers false without writing, touching updated_at or committing.
  if (sentences == *stored) return false;
  SKIVRA_STORE_CHECK(write_sentences(*db, meeting->id, *stored, sentences));
  SKIVRA_STORE_CHECK(touch(*db, meeting->id, now));
  SKIVRA_STORE_CHECK(transaction->commit());
  return true;
}

Result<void> Meetings::append_transcript(const Caller& caller, std::string_view token,
                                         const std::vector<Sentence>& sentences, std::int64_t now) {
  auto db = database_.lease();
  auto transaction = db->begin();
  if (!transaction) return std::unexpected(transaction.error());
  auto meeting = rows::editable(*db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  // The next free index after the highest stored one, or 0 for a meeting with no sentences;
  // value_or(0) also covers a missing row.
  auto next = first_row(
      db->query("SELECT ifnull(MAX(idx) + 1, 0) FROM transcript_sentences WHERE meeting_id = ?",
                meeting->id),
      [](const Query& q) { return q.integer(0); });
  if (!next) return std::unexpected(next.error());
  SKIVRA_STORE_CHECK(insert_sentences(*db, meeting->id, next->value_or(0), sentences, 0));
  SKIVRA_STORE_CHECK(touch(*db, meeting->id, now));
  return transaction->commit();
}

Result<std::vector<Sentence>> Meetings::transcript(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  auto found = rows::access(*db, caller, token);
  if (!found) return std::unexpected(found.error());
  return read_sentences(*db, found->meeting.id);
}

Result<std::map<std::string, std::string>> Meetings::set_speaker_alias(const Caller& caller,
                                                                       std::string_view token,
                                                                       std::string_view speaker_id,
                                                                       std::string_view name) {
  auto db = database_.lease();
  auto meeting = rows::editable(*db, caller, token);
  if (!meeting) return std::unexpected(meeting.error());
  // An empty name removes the alias; any other name inserts it or overwrites the existing one for
  // that speaker.
  if (name.empty()) {
    SKIVRA_STORE_CHECK(
        run(db->query("DELETE FROM speaker_aliases WHERE meeting_id = ? AND speaker_id = ?",
                      meeting->id, speaker_id)));
  } else {
    SKIVRA_STORE_CHECK(
        run(db->query("INSERT INTO speaker_aliases (meeting_id, speaker_id, name) VALUES (?, ?, ?) "
                      "ON CONFLICT (meeting_id, speaker_id) DO UPDATE SET name = excluded.name",
                      meeting->id, speaker_id, name)));
  }
  // Answers every alias of the meeting after the change, not only the one set.
  return read_aliases(*db, meeting->id);
}

Result<std::map<std::string, std::string>> Meetings::speaker_aliases(const Caller& caller,
                                                                     std::string_view token) {
  auto db = database_.lease();
  auto found = rows::access(*db, caller, token);
  if (!found) return std::unexpected(found.error());
  return read_aliases(*db, found->meeting.id);
}

Result<std::vector<SearchHit>> Meetings::search(const Caller& caller, std::string_view text,
                                                int limit) {
  // A limit below 1 becomes 1 and one above kMaxPageSize becomes kMaxPageSize.
  limit = std::clamp(limit, 1, kMaxPageSize);
  const std::string clean = search_text(text);
  if (clean.empty()) return std::vector<SearchHit>{};
  auto db = database_.lease();
  // Counted in characters, not bytes: "ab" is scanned, while "abc" or any longer text goes through
  // the trigram index as one quoted phrase.
  if (characters(clean) < kIndexedCharacters) return scanned_search(*db, caller, clean, limit);
  return indexed_search(*db, caller, as_phrase(clean), limit);
}

}  // namespace skivra::server::store
