#pragma once
// Meetings (the service's audio records), their transcripts, speaker names
// and the full-text search over titles and transcripts.
//
// Every call names its caller: the user and the workspace the request acts
// in (the routes have already checked that the user belongs to it). A
// meeting of another workspace, or one the caller may not see, is refused
// with kForbidden; an unknown token gives kNotFound. Folders, spaces and
// people are in folders.hpp and people.hpp.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace skivra::server::store {

// Failure texts of the meeting library that callers tell apart.
namespace library_error {
inline constexpr std::string_view kNotFound = "library: no such item";
inline constexpr std::string_view kForbidden = "library: the caller may not use this item";
inline constexpr std::string_view kInvalid = "library: invalid value";
}  // namespace library_error

struct Caller {
  std::int64_t user_id = 0;
  std::int64_t workspace_id = 0;
};

// `limit` rows from `offset`; out-of-range values are brought into range.
struct Page {
  int limit = 20;
  std::int64_t offset = 0;
};
inline constexpr int kMaxPageSize = 100;

// Bits of Meeting::status.
inline constexpr std::int64_t kTranscribed = 1;
inline constexpr std::int64_t kSummarized = 2;
inline constexpr std::int64_t kOutlined = 4;
inline constexpr std::int64_t kInsightsReady = 8;
inline constexpr std::int64_t kUploaded = 16;  // the media file is in storage

// `extra` members of a meeting made by live recording.
inline constexpr std::string_view kNotepadKind = "notepad";
inline constexpr std::string_view kRecording = "recording";
inline constexpr std::string_view kRecordingFinished = "finished";

struct CalendarMeeting {
  std::string title;
  std::int64_t start_at = 0;
  std::int64_t end_at = 0;
};

struct Meeting {
  std::int64_t id = 0;
  std::string token;
  std::int64_t workspace_id = 0;
  std::int64_t owner_id = 0;
  std::string title;
  std::optional<std::string> language;
  std::int64_t duration_ms = 0;
  std::int64_t status = 0;
  bool payed = false;
  std::string permission;  // "private", "workspace" or "public"
  std::string extra;       // JSON object text; `kind`, `recording_status`
  std::optional<std::string> media_key;
  std::optional<std::string> summary;
  std::optional<std::string> outline;   // JSON list of outline items
  std::optional<std::string> insights;  // JSON list of insights
  std::optional<CalendarMeeting> calendar;
  std::int64_t created_at = 0;  // epoch seconds, as the rest of the store
  std::int64_t updated_at = 0;
  std::string creator_name;
  std::string creator_email;
};

// Whether a live recording is running into `meeting`.
bool is_live(const Meeting& meeting);

struct MeetingPage {
  std::vector<Meeting> meetings;
  bool has_more = false;
  std::optional<std::int64_t> total;  // only where a list reports it
};

// A meeting as the caller may use it.
struct MeetingAccess {
  Meeting meeting;
  bool can_edit = false;
};

struct NewMeeting {
  std::string title = {};
  std::optional<std::string> language = {};
  std::string kind = {};  // `extra.kind`; empty for none
  std::optional<std::string> recording_status = {};
  std::int64_t duration_ms = 0;
  bool payed = false;
  std::optional<CalendarMeeting> calendar = {};
  std::int64_t status = 0;
  // A key the server made for media already stored (an imported file).
  std::optional<std::string> media_key = {};
};

// Changes to a meeting; members left empty stay as they are.
struct MeetingChanges {
  std::optional<std::string> title = {};
  std::optional<std::string> language = {};
  std::optional<std::int64_t> duration_ms = {};
  std::int64_t set_status = 0;    // bits to set
  std::int64_t clear_status = 0;  // bits to clear
  std::optional<bool> payed = {};
  std::optional<std::string> permission = {};
  std::optional<std::string> recording_status = {};
  std::optional<std::string> summary = {};
  std::optional<std::string> outline = {};   // JSON text
  std::optional<std::string> insights = {};  // JSON text
};

struct Sentence {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string speaker_id;
  std::string text;
  bool operator==(const Sentence&) const = default;
};

struct SearchHit {
  std::string meeting_token;
  std::string title;
  std::string snippet;                   // the matching text with some context around it
  std::optional<std::int64_t> start_ms;  // where in the transcript; none for a title hit
};

class Meetings {
 public:
  explicit Meetings(Database& database) : database_(database) {}

  Result<Meeting> create(const Caller& caller, const NewMeeting& meeting, std::int64_t now);
  // The meeting of `token` whoever asks: for work the server does on its
  // owner's behalf (jobs), never for a request.
  Result<Meeting> find(std::string_view token);
  // The meeting with the caller's rights; kForbidden when the caller may not see it.
  Result<MeetingAccess> open(const Caller& caller, std::string_view token);
  // The meeting of `token` when its owner made it public ("Anyone with the
  // link"), for someone outside its workspace or not signed in: view only.
  // kForbidden when it is not public.
  Result<MeetingAccess> open_public(std::string_view token);
  // Only the owner changes or deletes a meeting.
  Result<Meeting> update(const Caller& caller, std::string_view token,
                         const MeetingChanges& changes, std::int64_t now);
  Result<void> remove(const Caller& caller, std::string_view token);
  // A fresh storage key for the meeting's media file, kept on the meeting.
  Result<std::string> new_media_key(const Caller& caller, std::string_view token, std::int64_t now);

  // The caller's own meetings, newest first.
  Result<MeetingPage> mine(const Caller& caller, Page page);
  // What the caller sees in the workspace: own meetings and those in shared
  // folders the caller can open, newest first.
  Result<MeetingPage> home_feed(const Caller& caller, Page page);

  // Replaces the whole transcript in one transaction. Rows that did not
  // change are kept, so saving a growing live transcript again and again
  // only writes its new end; saving it unchanged writes nothing (the
  // meeting's updated_at stays).
  Result<void> replace_transcript(const Caller& caller, std::string_view token,
                                  const std::vector<Sentence>& sentences, std::int64_t now);
  // Saves a transcript someone corrected, in one transaction: the sent
  // sentences replace the stored ones up to the latest start time among
  // them; stored sentences starting later were not in the editor and are
  // kept after them. False when nothing changed.
  Result<bool> edit_transcript(const Caller& caller, std::string_view token,
                               const std::vector<Sentence>& sentences, std::int64_t now);
  Result<void> append_transcript(const Caller& caller, std::string_view token,
                                 const std::vector<Sentence>& sentences, std::int64_t now);
  Result<std::vector<Sentence>> transcript(const Caller& caller, std::string_view token);

  // An empty name removes the alias. Returns the whole map.
  Result<std::map<std::string, std::string>> set_speaker_alias(const Caller& caller,
                                                               std::string_view token,
                                                               std::string_view speaker_id,
                                                               std::string_view name);
  Result<std::map<std::string, std::string>> speaker_aliases(const Caller& caller,
                                                             std::string_view token);

  // Meetings the caller can see whose title or transcript contains `text`
  // (taken literally: quotes and operators are searched for, not obeyed),
  // best first, one hit per meeting, title hits before transcript hits.
  Result<std::vector<SearchHit>> search(const Caller& caller, std::string_view text, int limit);

 private:
  // Changes the stored transcript to what `rewrite` makes of it, in one
  // transaction; false (and nothing written) when that is what is stored.
  Result<bool> rewrite_transcript(
      const Caller& caller, std::string_view token, std::int64_t now,
      const std::function<std::vector<Sentence>(const std::vector<Sentence>&)>& rewrite);

  Database& database_;
};

}  // namespace skivra::server::store
