#pragma once
// Workspace chats: conversations of one user with the assistant, each
// bound to a scope (a space, teamspace, folder, person, company or one
// meeting), their messages, and what the assistant's tools read: the
// meetings of a scope that the caller may see and their transcripts.
//
// A chat belongs to the user who started it, in the workspace it was
// started in; anyone else gets library_error::kNotFound, as for an unknown
// token. Every question about a scope is asked again on each call, so a
// meeting that left a folder or a membership that ended stops counting at
// once.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"
#include "store/meetings.hpp"

namespace skivra::server::store {

// `type` is one of "my_space", "shared_space", "teamspace", "folder",
// "person", "company" and "file"; `token` names the item for the last five.
struct ChatScope {
  std::string type;
  std::string token;
  bool operator==(const ChatScope&) const = default;
};
// Whether `type` is known and `token` is there exactly when it needs one.
bool valid_chat_scope(const ChatScope& scope);

struct Chat {
  std::int64_t id = 0;
  std::string token;
  ChatScope scope;
  std::string title;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// A meeting as the chat tools show it.
struct ChatFile {
  std::string token;
  std::string title;
  std::optional<std::int64_t> meeting_start_at;  // the calendar meeting's start
  std::int64_t created_at = 0;
  // When the meeting took place: the calendar start, else its creation.
  std::int64_t when() const { return meeting_start_at.value_or(created_at); }
};

// One transcript sentence of a file, with its rank in a search (lower is
// better; 0 when it was not searched for).
struct Passage {
  ChatFile file;
  std::int64_t start_ms = 0;
  std::string speaker;  // the alias when the speaker was named
  std::string text;
  double rank = 0;
};

// Meetings taking place in [from, to), epoch seconds.
struct TimeRange {
  std::int64_t from = 0;
  std::int64_t to = INT64_MAX;
};

class Chats {
 public:
  explicit Chats(Database& database) : database_(database) {}

  // kNotFound when the caller may not use the scope's item (or it is not
  // there); kInvalid for a malformed scope.
  Result<Chat> create(const Caller& caller, const ChatScope& scope, std::int64_t now);
  Result<Chat> open(const Caller& caller, std::string_view token);
  // The caller's chats in the workspace, last changed first.
  Result<std::vector<Chat>> recent(const Caller& caller, int limit);
  // The caller's latest chat about one meeting, if any.
  Result<std::optional<Chat>> latest_for_file(const Caller& caller, std::string_view file_token);
  Result<Chat> set_title(const Caller& caller, std::string_view token, std::string_view title,
                         std::int64_t now);

  // The messages of a chat in order; each a JSON object with a unique `id`.
  Result<std::vector<nlohmann::json>> messages(std::int64_t chat_id);
  // Replaces the message with the same `id` in place, or appends it; the
  // chat counts as changed.
  Result<void> put_message(std::int64_t chat_id, const nlohmann::json& message, std::int64_t now);

  // The scope as the page names it: {teamspace_data}, {folder_data},
  // {person_data}, {company_data} or {file_data} by its type; empty when
  // the caller may no longer use the item or it needs no name.
  Result<nlohmann::json> scope_details(const Caller& caller, const ChatScope& scope);
  // Whether the caller may use the scope now (its item exists in the
  // caller's workspace and the caller may open it).
  Result<bool> scope_usable(const Caller& caller, const ChatScope& scope);
  // The scope's meetings the caller sees that took place in `range`, latest
  // first, `limit` from `offset`; one more than `limit` tells there are more.
  Result<std::vector<ChatFile>> files(const Caller& caller, const ChatScope& scope,
                                      const TimeRange& range, int limit, std::int64_t offset);
  // The meeting of `file_token` when it lies in the scope and the caller
  // sees it; nothing otherwise.
  Result<std::optional<ChatFile>> file(const Caller& caller, const ChatScope& scope,
                                       std::string_view file_token);
  // A meeting's sentences in order, at most `limit` (the file must have
  // come from file() or files()).
  Result<std::vector<Passage>> transcript(const ChatFile& file, int limit);
  // The sentences of the scope's visible meetings that contain any of
  // `terms`, best first by BM25, at most `limit`; `file_token` narrows the
  // search to one meeting.
  Result<std::vector<Passage>> search(const Caller& caller, const ChatScope& scope,
                                      const std::vector<std::string>& terms, int limit,
                                      std::string_view file_token = {});

 private:
  Database& database_;
};

}  // namespace skivra::server::store
