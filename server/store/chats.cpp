/*
 * Stores each user's assistant chats and their messages, and answers the chat tools' questions
 * about meetings, all through SQL on a connection leased per call. SKIVRA_CHAT_SCOPE alone decides
 * which meetings of a scope a caller sees. scope_usable, files, file and search bind user,
 * workspace, scope type and token as ?1 to ?4 so the macro can be spliced into each of them.
 * create checks the scope through scope_usable before inserting, set_title goes through open so
 * only the owner can rename, and put_message keeps a dense per-chat index that messages reads back
 * in order.
 */
#include "store/chats.hpp"

#include <algorithm>

#include "crypto/secrets.hpp"
#include "store/library_rows.hpp"

// A meeting `m` that user ?1 sees in workspace ?2 and that lies in the scope
// of type ?3 and token ?4. One meeting is seen as its page shows it: also
// when its owner let the workspace see it. Everything else needs the
// meeting listed for the caller and inside the scope's item, whose own
// access is checked here too (a my-space folder of someone else, a
// teamspace the caller is not in, an item of another workspace).
#define SKIVRA_CHAT_SCOPE                                                                         \
  " ((?3 = 'file' AND m.token = ?4 AND m.workspace_id = ?2 AND (m.permission <> 'private' "       \
  "OR " SKIVRA_MEETING_LISTED ")) OR (?3 <> 'file' AND " SKIVRA_MEETING_LISTED                    \
  " AND ("                                                                                        \
  "(?3 = 'my_space' AND m.owner_id = ?1) OR "                                                     \
  "(?3 = 'shared_space' AND EXISTS (SELECT 1 FROM folder_items fi JOIN folders f "                \
  "ON f.id = fi.folder_id WHERE fi.meeting_id = m.id AND f.scope = 'workspace' "                  \
  "AND f.workspace_id = ?2)) OR "                                                                 \
  "(?3 = 'teamspace' AND EXISTS (SELECT 1 FROM folder_items fi JOIN folders f "                   \
  "ON f.id = fi.folder_id JOIN teamspaces t ON t.id = f.teamspace_id "                            \
  "JOIN teamspace_members tm ON tm.teamspace_id = t.id AND tm.user_id = ?1 "                      \
  "WHERE fi.meeting_id = m.id AND t.token = ?4 AND t.workspace_id = ?2)) OR "                     \
  "(?3 = 'folder' AND EXISTS (SELECT 1 FROM folder_items fi JOIN folders f "                      \
  "ON f.id = fi.folder_id WHERE fi.meeting_id = m.id AND f.token = ?4 AND f.workspace_id = ?2 "   \
  "AND (f.scope = 'workspace' OR (f.scope = 'my' AND f.owner_id = ?1) OR "                        \
  "(f.scope = 'teamspace' AND EXISTS (SELECT 1 FROM teamspace_members tm "                        \
  "WHERE tm.teamspace_id = f.teamspace_id AND tm.user_id = ?1))))) OR "                           \
  "(?3 = 'person' AND EXISTS (SELECT 1 FROM meeting_participants mp JOIN people p "               \
  "ON p.id = mp.person_id WHERE mp.meeting_id = m.id AND p.token = ?4 AND p.workspace_id = ?2)) " \
  "OR (?3 = 'company' AND EXISTS (SELECT 1 FROM meeting_participants mp JOIN people p "           \
  "ON p.id = mp.person_id JOIN companies c ON c.id = p.company_id WHERE mp.meeting_id = m.id "    \
  "AND c.token = ?4 AND c.workspace_id = ?2))))) "

// Columns in the order read_file reads them: token, title, calendar start (may be NULL), creation
// time.
#define SKIVRA_CHAT_FILE_COLUMNS " m.token, m.title, m.calendar_start_at, m.created_at "
// The time a meeting counts as held, the same rule as ChatFile::when(); files uses it both to
// filter the range and to order results.
#define SKIVRA_CHAT_WHEN " COALESCE(m.calendar_start_at, m.created_at) "

namespace skivra::server::store {
namespace {

using rows::refuse;

// Bytes of randomness behind each new chat token.
constexpr std::size_t kTokenBytes = 16;
// Upper bound for recent(); larger requests are cut to it.
constexpr int kMaxRecent = 100;

// Reads a row in SKIVRA_CHAT_COLUMNS order: id, token, scope type and token, title, created and
// updated times.
Chat read_chat(const Query& q) {
  return Chat{q.integer(0), q.text(1),    ChatScope{q.text(2), q.text(3)},
              q.text(4),    q.integer(5), q.integer(6)};
}

// Reads the four file columns starting at column `first`; the calendar start is optional because
// the column can be NULL.
ChatFile read_file(const Query& q, int first = 0) {
  return ChatFile{q.text(first), q.text(first + 1), q.optional_integer(first + 2),
                  q.integer(first + 3)};
}

// Ends in FROM chats, so each use only appends its WHERE clause.
#define SKIVRA_CHAT_COLUMNS \
  " id, token, scope_type, scope_token, title, created_at, updated_at FROM chats "

// The terms as an FTS5 query: each one a phrase (searched for literally,
// never an operator), any of them matching.
std::string any_of(const std::vector<std::string>& terms) {
  std::string query;
  for (const auto& term : terms) {
    // Empty terms add nothing, so terms that are all empty give an empty query.
    if (term.empty()) continue;
    if (!query.empty()) query += " OR ";
    query += '"';
    for (char c : term) {
      if (c == '\0') continue;
      query += c;
      // Doubling a quote keeps it literal inside the phrase, and NUL bytes are dropped. For
      // example, the terms a"b, an empty string and c give "a""b" OR "c".
      if (c == '"') query += '"';
    }
    query += '"';
  }
  return query;
}

}  // namespace

// Only the two space types go without a token; the five item types need one, and any other type is
// refused. Both {"folder", ""} and {"my_space", "x"} are invalid.
bool valid_chat_scope(const ChatScope& scope) {
  if (scope.type == "my_space" || scope.type == "shared_space") return scope.token.empty();
  const bool tokened = scope.type == "teamspace" || scope.type == "folder" ||
                       scope.type == "person" || scope.type == "company" || scope.type == "file";
  return tokened && !scope.token.empty();
}

Result<bool> Chats::scope_usable(const Caller& caller, const ChatScope& scope) {
  if (!valid_chat_scope(scope)) return false;
  auto db = database_.lease();
  Result<std::optional<bool>> found = std::optional<bool>();
  const auto yes = [](const Query&) { return true; };
  // A valid space scope names no item, so there is nothing to look up.
  if (scope.type == "my_space" || scope.type == "shared_space") return true;
  if (scope.type == "teamspace") {
    // The teamspace must be in the caller's workspace and have the caller as a member.
    found = first_row(db->query("SELECT 1 FROM teamspaces t JOIN teamspace_members tm "
                                "ON tm.teamspace_id = t.id AND tm.user_id = ?1 "
                                "WHERE t.token = ?3 AND t.workspace_id = ?2",
                                caller.user_id, caller.workspace_id, scope.token),
                      yes);
  } else if (scope.type == "folder") {
    // The folder must be in the workspace and be a workspace folder, the caller's own my-space
    // folder, or in a teamspace the caller belongs to; this is the same folder rule
    // SKIVRA_CHAT_SCOPE applies.
    found = first_row(
        db->query("SELECT 1 FROM folders f WHERE f.token = ?3 AND f.workspace_id = ?2 AND "
                  "(f.scope = 'workspace' OR (f.scope = 'my' AND f.owner_id = ?1) OR "
                  "(f.scope = 'teamspace' AND EXISTS (SELECT 1 FROM teamspace_members tm "
                  "WHERE tm.teamspace_id = f.teamspace_id AND tm.user_id = ?1)))",
                  caller.user_id, caller.workspace_id, scope.token),
        yes);
  } else if (scope.type == "person") {
    // People and companies only have to be in the caller's workspace; each of their meetings is
    // still checked by SKIVRA_CHAT_SCOPE when listed or searched.
    found = first_row(db->query("SELECT 1 FROM people WHERE token = ?2 AND workspace_id = ?1",
                                caller.workspace_id, scope.token),
                      yes);
  } else if (scope.type == "company") {
    found = first_row(db->query("SELECT 1 FROM companies WHERE token = ?2 AND workspace_id = ?1",
                                caller.workspace_id, scope.token),
                      yes);
  } else {
    // Only "file" reaches here, since valid_chat_scope lets no other type through, and the meeting
    // itself must pass SKIVRA_CHAT_SCOPE.
    found = first_row(db->query("SELECT 1 FROM meetings m WHERE" SKIVRA_CHAT_SCOPE, caller.user_id,
                                caller.workspace_id, scope.type, scope.token),
                      yes);
  }
  if (!found) return std::unexpected(found.error());
  // A row found means usable; no row means the item is missing or out of reach, and both are
  // reported as false.
  return found->has_value();
}

Result<nlohmann::json> Chats::scope_details(const Caller& caller, const ChatScope& scope) {
  using Json = nlohmann::json;
  // Access is checked first, so the lookups below can go by token alone.
  auto usable = scope_usable(caller, scope);
  if (!usable) return std::unexpected(usable.error());
  if (!*usable) return Json::object();
  // icon_data holds JSON text; anything that is not a JSON object, including text that fails to
  // parse, becomes {}.
  const auto icon = [](const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
  };
  auto db = database_.lease();
  Result<std::optional<Json>> found = std::optional<Json>();
  if (scope.type == "teamspace") {
    found = first_row(
        db->query("SELECT name, icon_data FROM teamspaces WHERE token = ?", scope.token),
        [&](const Query& q) {
          return Json{{"teamspace_data", {{"name", q.text(0)}, {"icon_data", icon(q.text(1))}}}};
        });
  } else if (scope.type == "folder") {
    found = first_row(
        db->query("SELECT f.name, f.icon_data, f.scope, t.token FROM folders f "
                  "LEFT JOIN teamspaces t ON t.id = f.teamspace_id WHERE f.token = ?",
                  scope.token),
        [&](const Query& q) {
          // The LEFT JOIN gives NULL when the folder is in no teamspace, and that is sent out as
          // JSON null.
          const auto teamspace = q.optional_text(3);
          return Json{{"folder_data",
                       {{"name", q.text(0)},
                        {"icon_data", icon(q.text(1))},
                        {"scope", q.text(2)},
                        {"teamspace_token", teamspace ? Json(*teamspace) : Json(nullptr)}}}};
        });
  } else if (scope.type == "person") {
    found = first_row(
        db->query("SELECT display_name, email FROM people WHERE token = ?", scope.token),
        [](const Query& q) {
          return Json{{"person_data", {{"display_name", q.text(0)}, {"email", q.text(1)}}}};
        });
  } else if (scope.type == "company") {
    found = first_row(db->query("SELECT display_name FROM companies WHERE token = ?", scope.token),
                      [](const Query& q) {
                        return Json{{"company_data", {{"display_name", q.text(0)}}}};
                      });
  } else if (scope.type == "file") {
    found = first_row(db->query("SELECT title FROM meetings WHERE token = ?", scope.token),
                      [](const Query& q) {
                        return Json{{"file_data", {{"title", q.text(0)}}}};
                      });
  }
  if (!found) return std::unexpected(found.error());
  // Space scopes run no query, and a row that has vanished finds nothing; both give an empty
  // object.
  return found->value_or(Json::object());
}

Result<Chat> Chats::create(const Caller& caller, const ChatScope& scope, std::int64_t now) {
  // A malformed scope fails with kInvalid before any access check, so it is not reported like an
  // unreachable item.
  if (!valid_chat_scope(scope)) return refuse(library_error::kInvalid);
  auto usable = scope_usable(caller, scope);
  if (!usable) return std::unexpected(usable.error());
  if (!*usable) return refuse(library_error::kNotFound);
  auto db = database_.lease();
  SKIVRA_STORE_CHECK(
      run(db->query("INSERT INTO chats (token, workspace_id, user_id, scope_type, scope_token, "
                    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                    crypto::random_token(kTokenBytes), caller.workspace_id, caller.user_id,
                    scope.type, scope.token, now, now)));
  // Reads the row back by its new id, so the returned chat carries what the table stored,
  // including whatever title it starts with.
  auto chat = first_row(
      db->query("SELECT" SKIVRA_CHAT_COLUMNS "WHERE id = ?", db->last_insert_id()), read_chat);
  if (!chat) return std::unexpected(chat.error());
  if (!*chat) return refuse(library_error::kNotFound);
  return std::move(**chat);
}

Result<Chat> Chats::open(const Caller& caller, std::string_view token) {
  auto db = database_.lease();
  // Matching user and workspace as well as token makes another user's chat look the same as an
  // unknown token.
  auto chat = first_row(db->query("SELECT" SKIVRA_CHAT_COLUMNS
                                  "WHERE token = ?1 AND user_id = ?2 AND workspace_id = ?3",
                                  token, caller.user_id, caller.workspace_id),
                        read_chat);
  if (!chat) return std::unexpected(chat.error());
  if (!*chat) return refuse(library_error::kNotFound);
  return std::move(**chat);
}

Result<std::vector<Chat>> Chats::recent(const Caller& caller, int limit) {
  auto db = database_.lease();
  // The limit is clamped to 1..kMaxRecent, so 0 asks for 1 and 500 for 100; id breaks ties between
  // chats changed at the same moment.
  return all_rows(db->query("SELECT" SKIVRA_CHAT_COLUMNS "WHERE user_id = ?1 AND workspace_id = ?2 "
                            "ORDER BY updated_at DESC, id DESC LIMIT ?3",
                            caller.user_id, caller.workspace_id, std::clamp(limit, 1, kMaxRecent)),
                  read_chat);
}

Result<std::optional<Chat>> Chats::latest_for_file(const Caller& caller,
                                                   std::string_view file_token) {
  auto db = database_.lease();
  // Only file chats whose scope token is this meeting's token match; the latest change wins, with
  // id as the tie breaker.
  return first_row(db->query("SELECT" SKIVRA_CHAT_COLUMNS
                             "WHERE user_id = ?1 AND workspace_id = ?2 AND scope_type = 'file' "
                             "AND scope_token = ?3 ORDER BY updated_at DESC, id DESC LIMIT 1",
                             caller.user_id, caller.workspace_id, file_token),
                   read_chat);
}

Result<Chat> Chats::set_title(const Caller& caller, std::string_view token, std::string_view title,
                              std::int64_t now) {
  // open enforces ownership, so renaming another user's chat yields kNotFound.
  auto chat = open(caller, token);
  if (!chat) return std::unexpected(chat.error());
  auto db = database_.lease();
  SKIVRA_STORE_CHECK(run(
      db->query("UPDATE chats SET title = ?, updated_at = ? WHERE id = ?", title, now, chat->id)));
  // The returned chat is patched to match the UPDATE instead of being read again.
  chat->title = std::string(title);
  chat->updated_at = now;
  return chat;
}

Result<std::vector<nlohmann::json>> Chats::messages(std::int64_t chat_id) {
  auto db = database_.lease();
  auto bodies =
      all_rows(db->query("SELECT body FROM chat_messages WHERE chat_id = ? ORDER BY idx", chat_id),
               [](const Query& q) { return q.text(0); });
  if (!bodies) return std::unexpected(bodies.error());
  std::vector<nlohmann::json> messages;
  messages.reserve(bodies->size());
  for (const auto& body : *bodies) {
    // Parsing runs without exceptions, so a stored body that is not a JSON object is skipped and
    // one bad row does not fail the whole chat.
    auto message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_object()) messages.push_back(std::move(message));
  }
  return messages;
}

Result<void> Chats::put_message(std::int64_t chat_id, const nlohmann::json& message,
                                std::int64_t now) {
  // The id is the key for replacing a message in place, so a message without a string id is
  // refused before the database is touched.
  if (!message.is_object() || !message.contains("id") || !message["id"].is_string()) {
    return refuse(library_error::kInvalid);
  }
  const std::string id = message["id"].get<std::string>();
  const std::string body = message.dump();
  auto db = database_.lease();
  // The update, the possible append and the chat's timestamp form one transaction, so the index
  // computed for an append and the row that uses it go in together.
  auto begun = db->begin();
  if (!begun) return std::unexpected(begun.error());
  SKIVRA_STORE_CHECK(
      run(db->query("UPDATE chat_messages SET body = ?3 WHERE chat_id = ?1 AND message_id = ?2",
                    chat_id, id, body)));
  // No row changed means the id is new, so it is appended one past the chat's highest index. After
  // 0, 1 and 2 it gets 3; an empty chat starts at 0 through COALESCE(-1) + 1.
  if (db->changes() == 0) {
    SKIVRA_STORE_CHECK(run(db->query(
        "INSERT INTO chat_messages (chat_id, idx, message_id, body) VALUES (?1, "
        "(SELECT COALESCE(MAX(idx), -1) + 1 FROM chat_messages WHERE chat_id = ?1), ?2, ?3)",
        chat_id, id, body)));
  }
  // Bumping updated_at on every put moves the chat to the top of recent().
  SKIVRA_STORE_CHECK(run(db->query("UPDATE chats SET updated_at = ? WHERE id = ?", now, chat_id)));
  return begun->commit();
}

Result<std::vector<ChatFile>> Chats::files(const Caller& caller, const ChatScope& scope,
                                           const TimeRange& range, int limit, std::int64_t offset) {
  auto db = database_.lease();
  // Fetches one row past the clamped limit: for a limit of 20, up to 21 rows come back, and a 21st
  // means another page exists. A negative offset counts as 0, and the range is half-open on the
  // meeting's time.
  return all_rows(
      db->query("SELECT" SKIVRA_CHAT_FILE_COLUMNS "FROM meetings m WHERE" SKIVRA_CHAT_SCOPE
                "AND" SKIVRA_CHAT_WHEN ">= ?5 AND" SKIVRA_CHAT_WHEN "< ?6 "
                "ORDER BY" SKIVRA_CHAT_WHEN "DESC, m.id DESC LIMIT ?7 OFFSET ?8",
                caller.user_id, caller.workspace_id, scope.type, scope.token, range.from, range.to,
                std::clamp(limit, 1, kMaxPageSize) + 1, std::max<std::int64_t>(offset, 0)),
      [](const Query& q) { return read_file(q); });
}

Result<std::optional<ChatFile>> Chats::file(const Caller& caller, const ChatScope& scope,
                                            std::string_view file_token) {
  auto db = database_.lease();
  // The meeting must both have this token and pass the scope rule; otherwise nothing comes back.
  return first_row(
      db->query("SELECT" SKIVRA_CHAT_FILE_COLUMNS "FROM meetings m WHERE" SKIVRA_CHAT_SCOPE
                "AND m.token = ?5",
                caller.user_id, caller.workspace_id, scope.type, scope.token, file_token),
      [](const Query& q) { return read_file(q); });
}

Result<std::vector<Passage>> Chats::transcript(const ChatFile& file, int limit) {
  auto db = database_.lease();
  // Reads by meeting token only, relying on `file` having come from file() or files(). The raw
  // speaker id is used when no alias exists, and a negative limit becomes 0 and returns no rows.
  return all_rows(
      db->query(
          "SELECT s.start_ms, COALESCE(a.name, s.speaker_id), s.text FROM meetings m "
          "JOIN transcript_sentences s ON s.meeting_id = m.id "
          "LEFT JOIN speaker_aliases a ON a.meeting_id = m.id AND a.speaker_id = s.speaker_id "
          "WHERE m.token = ? ORDER BY s.idx LIMIT ?",
          file.token, std::max(limit, 0)),
      [&](const Query& q) {
        // Rank 0 marks a passage that was not found by search.
        return Passage{file, q.integer(0), q.text(1), q.text(2), 0};
      });
}

Result<std::vector<Passage>> Chats::search(const Caller& caller, const ChatScope& scope,
                                           const std::vector<std::string>& terms, int limit,
                                           std::string_view file_token) {
  // With no usable terms there is no search at all, and the result is empty.
  const std::string query = any_of(terms);
  if (query.empty()) return std::vector<Passage>{};
  auto db = database_.lease();
  // bm25() is negative, better matches lower; scaled to whole numbers, as
  // the row reader reads no reals.
  return all_rows(
      db->query(
          "SELECT" SKIVRA_CHAT_FILE_COLUMNS ", s.start_ms, COALESCE(a.name, s.speaker_id), "
          "s.text, CAST(bm25(transcript_search) * 1000000 AS INTEGER) AS score "
          "FROM transcript_search JOIN transcript_sentences s "
          "ON s.id = transcript_search.rowid JOIN meetings m ON m.id = s.meeting_id "
          "LEFT JOIN speaker_aliases a ON a.meeting_id = m.id AND a.speaker_id = s.speaker_id "
          "WHERE transcript_search MATCH ?5 AND (?7 = '' OR m.token = ?7) AND" SKIVRA_CHAT_SCOPE
          "ORDER BY score LIMIT ?6",
          caller.user_id, caller.workspace_id, scope.type, scope.token, query,
          // An empty view may have no data, which would bind NULL.
          std::clamp(limit, 1, 1000), std::string(file_token)),
      [](const Query& q) {
        // File fields are columns 0 to 3 and the passage fields follow. Dividing undoes the
        // scaling, so a score of -2500000 gives rank -2.5.
        return Passage{read_file(q), q.integer(4), q.text(5), q.text(6),
                       static_cast<double>(q.integer(7)) / 1000000.0};
      });
}

}  // namespace skivra::server::store
