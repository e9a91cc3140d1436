// The schema, as an append-only list: a released step is never edited, a
// change is a new step. PRAGMA user_version counts the steps applied.

#include <array>
#include <string>

#include "store/database.hpp"

namespace skivra::server::store {
namespace {

// Each element is one step's SQL text, and the element at index i is step i+1 as numbered in the
// comments inside it, so the array length is the schema version this server writes; with the
// thirteen steps here that is 13. The order matters because later steps use tables made earlier:
// step 9 alters folder_items and reads meetings, both from step 4, and step 10 indexes
// listen_tokens from step 8. A new step therefore goes at the end and nothing before it moves.
// Inside step 1, the plans rows are inserted before signup_defaults, whose plan names must refer
// to them.
constexpr std::array kSteps = {
    // 1: accounts, workspaces, plans, sessions, sign-in codes, settings, analytics.
    R"sql(
CREATE TABLE plans (
  name TEXT PRIMARY KEY,
  upload_quota INTEGER,                    -- files per month; NULL or 0 = unlimited
  asr_quota INTEGER,                       -- seconds per month; NULL or 0 = unlimited
  realtime_session_max_seconds INTEGER,
  realtime_monthly_session_limit INTEGER,  -- NULL = unlimited
  instant_ai_quota INTEGER,
  premium_ai_quota INTEGER,
  models TEXT NOT NULL                     -- JSON {standard, thinking, default_model}
) STRICT;

-- What a new account starts with; one row, edited as data.
CREATE TABLE signup_defaults (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  plan_name TEXT NOT NULL REFERENCES plans(name),
  trial_plan_name TEXT NOT NULL REFERENCES plans(name),
  trial_days INTEGER NOT NULL CHECK (trial_days >= 0),
  gift_seconds INTEGER NOT NULL CHECK (gift_seconds >= 0)
) STRICT;

CREATE TABLE workspaces (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  logo_url TEXT,
  created_at INTEGER NOT NULL
) STRICT;

CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  language TEXT,
  password_hash TEXT,
  default_workspace_id INTEGER REFERENCES workspaces(id),
  created_at INTEGER NOT NULL
) STRICT;

CREATE TABLE memberships (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('owner', 'admin', 'member')),
  created_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, user_id)
) STRICT;
CREATE INDEX memberships_by_user ON memberships(user_id);

CREATE TABLE subscriptions (
  workspace_id INTEGER PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
  plan_name TEXT NOT NULL REFERENCES plans(name),
  status TEXT NOT NULL,
  interval TEXT NOT NULL CHECK (interval IN ('monthly', 'yearly')),
  quantity INTEGER NOT NULL CHECK (quantity >= 1),
  period_start INTEGER NOT NULL,
  period_end INTEGER NOT NULL,
  trial_days INTEGER,
  source TEXT,
  default_payment_method TEXT
) STRICT;

-- Counters of one workspace in one billing period; features add to them.
CREATE TABLE workspace_usage (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  period_start INTEGER NOT NULL,
  uploads INTEGER NOT NULL DEFAULT 0,
  asr_seconds INTEGER NOT NULL DEFAULT 0,
  realtime_sessions INTEGER NOT NULL DEFAULT 0,
  instant_ai INTEGER NOT NULL DEFAULT 0,
  premium_ai INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (workspace_id, period_start)
) STRICT;

CREATE TABLE grants (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  source TEXT,
  grant_seconds INTEGER NOT NULL CHECK (grant_seconds >= 0),
  used_seconds INTEGER NOT NULL DEFAULT 0 CHECK (used_seconds >= 0),
  expires_at INTEGER,
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX grants_by_user ON grants(user_id);

-- Bearer sessions; only the SHA-256 of a token is kept.
CREATE TABLE sessions (
  id INTEGER PRIMARY KEY,
  token_hash BLOB NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  method TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER
) STRICT;
CREATE INDEX sessions_by_user ON sessions(user_id);

-- E-mail codes: salted SHA-256 of the digits, single use, limited attempts.
CREATE TABLE email_codes (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL,
  purpose TEXT NOT NULL,
  salt BLOB NOT NULL,
  code_hash BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  consumed_at INTEGER
) STRICT;
CREATE INDEX email_codes_by_email ON email_codes(email, purpose, id);

-- Authorization codes of the local consent page.
CREATE TABLE oauth_codes (
  code_hash BLOB PRIMARY KEY,
  email TEXT NOT NULL,
  name TEXT NOT NULL,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  scope TEXT NOT NULL,
  code_challenge TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  consumed_at INTEGER
) STRICT;

-- One-time codes that hand a browser sign-in over to the desktop app.
CREATE TABLE desktop_authorizations (
  code_hash BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  code_challenge TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  consumed_at INTEGER
) STRICT;

-- AI summary settings of one user in one workspace (JSON).
CREATE TABLE summary_templates (
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  settings TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, user_id)
) STRICT;

CREATE TABLE analytics_events (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  properties TEXT NOT NULL,
  occurred_at_ms INTEGER NOT NULL,
  received_at_ms INTEGER NOT NULL,
  user_id INTEGER
) STRICT;

INSERT INTO plans VALUES
  ('free', 10, 7200, 3600, 20, 50, 5,
   '{"standard":[{"model":"instant","display_name":"Instant"}],"thinking":[],"default_model":"instant"}'),
  ('solo', NULL, NULL, 14400, NULL, NULL, 100,
   '{"standard":[{"model":"instant","display_name":"Instant"}],"thinking":[{"model":"thinking","display_name":"Thinking"}],"default_model":"instant"}'),
  ('pro', NULL, NULL, 28800, NULL, NULL, 500,
   '{"standard":[{"model":"instant","display_name":"Instant"}],"thinking":[{"model":"thinking","display_name":"Thinking"}],"default_model":"instant"}'),
  ('business', NULL, NULL, 28800, NULL, NULL, NULL,
   '{"standard":[{"model":"instant","display_name":"Instant"}],"thinking":[{"model":"thinking","display_name":"Thinking"}],"default_model":"instant"}');
INSERT INTO signup_defaults VALUES (1, 'free', 'business', 0, 1800);
)sql",
    // 2: the analytics client names its profile apart from the properties.
    R"sql(
ALTER TABLE analytics_events ADD COLUMN profile_id TEXT;
)sql",
    // 3: the durable job queue. Times are epoch milliseconds; `worker` and
    // `lease_until_ms` are set while a run holds the job.
    R"sql(
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL,  -- JSON
  state TEXT NOT NULL CHECK (state IN ('queued', 'running', 'done', 'failed', 'cancelled')),
  attempts INTEGER NOT NULL CHECK (attempts >= 0),
  max_attempts INTEGER NOT NULL CHECK (max_attempts >= 1),
  retry_delay_ms INTEGER NOT NULL,
  max_retry_delay_ms INTEGER NOT NULL,
  progress INTEGER NOT NULL CHECK (progress BETWEEN 0 AND 100),
  error TEXT,
  cancel_requested INTEGER NOT NULL,
  worker TEXT,
  lease_until_ms INTEGER,
  created_at_ms INTEGER NOT NULL,
  run_after_ms INTEGER NOT NULL,
  finished_at_ms INTEGER
) STRICT;
CREATE INDEX jobs_due ON jobs (state, run_after_ms);
)sql",
    // 4: the meeting library: meetings, transcripts, speakers, teamspaces,
    // folders, participants and the full-text indexes.
    R"sql(
CREATE TABLE meetings (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  language TEXT,
  duration_ms INTEGER NOT NULL DEFAULT 0 CHECK (duration_ms >= 0),
  status INTEGER NOT NULL DEFAULT 0,       -- bit set, see meetings.hpp
  payed INTEGER NOT NULL DEFAULT 0 CHECK (payed IN (0, 1)),
  permission TEXT NOT NULL DEFAULT 'private'
    CHECK (permission IN ('private', 'workspace', 'public')),
  extra TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(extra) AND json_type(extra) = 'object'),
  media_key TEXT UNIQUE,                   -- made by the store, never taken from input
  summary TEXT,
  outline TEXT CHECK (outline IS NULL OR json_valid(outline)),
  insights TEXT CHECK (insights IS NULL OR json_valid(insights)),
  calendar_title TEXT,
  calendar_start_at INTEGER,
  calendar_end_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE INDEX meetings_feed ON meetings(workspace_id, created_at DESC, id DESC);
CREATE INDEX meetings_by_owner ON meetings(workspace_id, owner_id, created_at DESC, id DESC);

CREATE TABLE transcript_sentences (
  id INTEGER PRIMARY KEY,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  speaker_id TEXT NOT NULL,
  text TEXT NOT NULL,
  UNIQUE (meeting_id, idx)
) STRICT;

CREATE TABLE speaker_aliases (
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  speaker_id TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (meeting_id, speaker_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE teamspaces (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  icon_data TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(icon_data)),
  created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX teamspaces_by_workspace ON teamspaces(workspace_id);

CREATE TABLE teamspace_members (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  teamspace_id INTEGER NOT NULL REFERENCES teamspaces(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('owner', 'member')),
  created_at INTEGER NOT NULL,
  UNIQUE (teamspace_id, user_id)
) STRICT;
CREATE INDEX teamspace_members_by_user ON teamspace_members(user_id);

CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  scope TEXT NOT NULL CHECK (scope IN ('my', 'workspace', 'teamspace')),
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  teamspace_id INTEGER REFERENCES teamspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  icon_data TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(icon_data)),
  created_at INTEGER NOT NULL,
  CHECK ((scope = 'teamspace') = (teamspace_id IS NOT NULL))
) STRICT;
CREATE INDEX folders_by_space ON folders(workspace_id, scope, owner_id);
CREATE INDEX folders_by_teamspace ON folders(teamspace_id);

-- Deleting a folder deletes its mappings; meetings stay.
CREATE TABLE folder_items (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  UNIQUE (folder_id, meeting_id)
) STRICT;
CREATE INDEX folder_items_by_meeting ON folder_items(meeting_id);

CREATE TABLE companies (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  domain TEXT NOT NULL,
  display_name TEXT NOT NULL,
  UNIQUE (workspace_id, domain)
) STRICT;

CREATE TABLE people (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL,
  company_id INTEGER REFERENCES companies(id) ON DELETE SET NULL,
  UNIQUE (workspace_id, email)
) STRICT;
CREATE INDEX people_by_company ON people(company_id);

CREATE TABLE meeting_participants (
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,
  PRIMARY KEY (meeting_id, person_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX meeting_participants_by_person ON meeting_participants(person_id, meeting_id);

-- Full text over titles and sentences. Trigrams match inside words and in
-- scripts written without blanks (Chinese); the tables read their text from
-- the rows they index, and the triggers keep them in step with every write.
CREATE VIRTUAL TABLE title_search USING fts5(
  title, content='meetings', content_rowid='id', tokenize='trigram');
CREATE TRIGGER title_search_insert AFTER INSERT ON meetings BEGIN
  INSERT INTO title_search(rowid, title) VALUES (new.id, new.title);
END;
CREATE TRIGGER title_search_delete AFTER DELETE ON meetings BEGIN
  INSERT INTO title_search(title_search, rowid, title) VALUES ('delete', old.id, old.title);
END;
CREATE TRIGGER title_search_update AFTER UPDATE OF title ON meetings
  WHEN old.title IS NOT new.title BEGIN
  INSERT INTO title_search(title_search, rowid, title) VALUES ('delete', old.id, old.title);
  INSERT INTO title_search(rowid, title) VALUES (new.id, new.title);
END;

CREATE VIRTUAL TABLE transcript_search USING fts5(
  text, content='transcript_sentences', content_rowid='id', tokenize='trigram');
CREATE TRIGGER transcript_search_insert AFTER INSERT ON transcript_sentences BEGIN
  INSERT INTO transcript_search(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER transcript_search_delete AFTER DELETE ON transcript_sentences BEGIN
  INSERT INTO transcript_search(transcript_search, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER transcript_search_update AFTER UPDATE OF text ON transcript_sentences
  WHEN old.text IS NOT new.text BEGIN
  INSERT INTO transcript_search(transcript_search, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO transcript_search(rowid, text) VALUES (new.id, new.text);
END;

-- Marks a workspace filled by the demo seed, so a second run adds nothing.
CREATE TABLE seed_marks (
  workspace_id INTEGER PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
  seeded_at INTEGER NOT NULL
) STRICT;
)sql",
    // 5: meeting analysis: who is analysing a meeting now (one run at a time,
    // held by a lease so that a killed process does not block it for ever)
    // and why a part of the last run did not land.
    R"sql(
CREATE TABLE analysis_runs (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  holder TEXT NOT NULL,
  lease_until_ms INTEGER NOT NULL
) STRICT;
CREATE TABLE analysis_failures (
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  part TEXT NOT NULL,
  reason TEXT NOT NULL,
  failed_at INTEGER NOT NULL,
  PRIMARY KEY (meeting_id, part)
) STRICT;
)sql",
    // 6: files uploaded without an account. They belong to no workspace until
    // a signed-in caller who knows the token claims them; the claimed file
    // becomes a meeting with the same token.
    R"sql(
CREATE TABLE guest_files (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL DEFAULT '',
  duration_ms INTEGER NOT NULL DEFAULT 0 CHECK (duration_ms >= 0),
  payed INTEGER NOT NULL DEFAULT 0 CHECK (payed IN (0, 1)),
  media_key TEXT UNIQUE,                   -- made by the store, never taken from input
  created_at INTEGER NOT NULL
) STRICT;
)sql",
    // 7: imported media files, from the signed upload address to the order
    // and its charge. `held_seconds` count against the workspace's
    // allowance from the order until the transcription is charged or fails.
    R"sql(
CREATE TABLE media_uploads (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  file_name TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size_bytes INTEGER NOT NULL CHECK (size_bytes > 0),
  media_key TEXT NOT NULL UNIQUE,          -- made by the server, never taken from input
  duration_ms INTEGER,                     -- measured when the upload is confirmed
  state TEXT NOT NULL CHECK (state IN ('signed', 'confirmed', 'ordered', 'transcribed', 'failed')),
  charge TEXT NOT NULL DEFAULT 'none' CHECK (charge IN ('none', 'held', 'charged')),
  held_seconds INTEGER NOT NULL DEFAULT 0,
  plan_seconds INTEGER NOT NULL DEFAULT 0,  -- of held_seconds, those the plan's allowance covers
  period_start INTEGER,                    -- the billing period the order counts in
  meeting_id INTEGER REFERENCES meetings(id) ON DELETE SET NULL,
  language TEXT,
  speakers INTEGER,
  error TEXT,                              -- why the upload or its transcription failed
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE INDEX media_uploads_held ON media_uploads(workspace_id, charge);
CREATE INDEX media_uploads_by_meeting ON media_uploads(meeting_id);
)sql",
    // 8: access tokens of live speech streams; only the SHA-256 of a token is kept.
    R"sql(
CREATE TABLE listen_tokens (
  token_hash BLOB PRIMARY KEY,
  meeting_token TEXT NOT NULL,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
) STRICT;
CREATE INDEX listen_tokens_by_expiry ON listen_tokens(expires_at);
)sql",
    // 9: a folder's meetings, newest first, read from the folder's own index
    // instead of sorting every meeting the folder holds: each mapping keeps a
    // copy of its meeting's creation time.
    R"sql(
ALTER TABLE folder_items ADD COLUMN meeting_created_at INTEGER NOT NULL DEFAULT 0;
UPDATE folder_items SET meeting_created_at =
  (SELECT m.created_at FROM meetings m WHERE m.id = folder_items.meeting_id);
CREATE INDEX folder_items_newest
  ON folder_items(folder_id, meeting_created_at DESC, meeting_id DESC);
CREATE TRIGGER folder_items_meeting_time AFTER UPDATE OF created_at ON meetings BEGIN
  UPDATE folder_items SET meeting_created_at = NEW.created_at WHERE meeting_id = NEW.id;
END;
)sql",
    // 10: live recording sessions, one per meeting made by a live recording:
    // the session token (its SHA-256), what the recorder captures, the
    // calendar event it belongs to, the latest provisional captions by
    // speaker, and how it ended. Stream tokens are revoked by meeting.
    R"sql(
CREATE TABLE live_sessions (
  meeting_id INTEGER PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
  session_hash BLOB NOT NULL UNIQUE,
  sources TEXT NOT NULL CHECK (json_valid(sources) AND json_type(sources) = 'array'),
  calendar_event_token TEXT,
  partials TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(partials) AND json_type(partials) = 'object'),
  end_status TEXT,                         -- NULL while recording
  summary_enqueued INTEGER NOT NULL DEFAULT 0 CHECK (summary_enqueued IN (0, 1)),
  started_at INTEGER NOT NULL,
  finished_at INTEGER
) STRICT;
CREATE INDEX listen_tokens_by_meeting ON listen_tokens(meeting_token);
)sql",
    // 11: invitations to a workspace by e-mail. Only the SHA-256 of the
    // token is kept; an invitation is used once, by the invited address,
    // before it expires.
    R"sql(
CREATE TABLE invitations (
  id INTEGER PRIMARY KEY,
  token_hash BLOB NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('admin', 'member')),
  invited_by INTEGER REFERENCES users(id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  accepted_at INTEGER,
  accepted_by INTEGER REFERENCES users(id) ON DELETE SET NULL
) STRICT;
CREATE INDEX invitations_by_address ON invitations(workspace_id, email);
)sql",
    // 12: each user's notes on a meeting, the editor's document as JSON.
    R"sql(
CREATE TABLE notepads (
  meeting_id INTEGER NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content TEXT NOT NULL CHECK (json_valid(content) AND json_type(content) = 'object'),
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (meeting_id, user_id)
) STRICT;
)sql",
    // 13: workspace chats, one user's each, bound to a scope; their messages
    // in order as JSON objects with an id unique in the chat.
    R"sql(
CREATE TABLE chats (
  id INTEGER PRIMARY KEY,
  token TEXT NOT NULL UNIQUE,
  workspace_id INTEGER NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  scope_type TEXT NOT NULL CHECK (scope_type IN
    ('my_space', 'shared_space', 'teamspace', 'folder', 'person', 'company', 'file')),
  scope_token TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
CREATE INDEX chats_recent ON chats(user_id, workspace_id, updated_at DESC, id DESC);
CREATE INDEX chats_by_scope
  ON chats(user_id, workspace_id, scope_type, scope_token, updated_at DESC, id DESC);
CREATE TABLE chat_messages (
  chat_id INTEGER NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  message_id TEXT NOT NULL,
  body TEXT NOT NULL CHECK (json_valid(body) AND json_type(body) = 'object'),
  PRIMARY KEY (chat_id, idx),
  UNIQUE (chat_id, message_id)
) STRICT, WITHOUT ROWID;
)sql",
};

}  // namespace

// Brings the schema up to date inside one transaction and returns how many steps it ran. It reads
// the applied count from user_version, refuses a database that counts more steps than kSteps
// holds, runs each missing step in array order, writes the new count and commits. Worked cases
// with 13 steps: a new database reads 0, runs all 13 and returns 13; one at 9 runs indices 9 to 12
// and returns 4; one at 13 runs nothing, rewrites 13 and returns 0; one at 14 gets an error. Any
// failure returns that call's error, before commit.
Result<int> migrate(Connection& connection) {
  // Opens the transaction that the version read, every step and the version write all run inside.
  // Commit is called on the returned handle only at the end, after each of those has succeeded, so
  // every early return below leaves this call without a commit.
  auto begun = connection.begin();
  // If the transaction cannot be opened, nothing has been read or run yet, and the error is passed
  // back as it came.
  if (!begun) return std::unexpected(begun.error());
  // Starts at 0 and is set from user_version in the block below before anything reads it. After
  // that it is both the number of steps already applied and the index in kSteps of the first step
  // still to run, since step n sits at index n-1.
  std::size_t applied = 0;
  {
    auto version = connection.query("PRAGMA user_version");
    // A failed version query stops the migration before any step runs, and the transaction is left
    // uncommitted by this call.
    if (!version) return std::unexpected(version.error());
    auto has_row = version->next();
    // An error while stepping the query is returned unchanged.
    if (!has_row) return std::unexpected(has_row.error());
    // SQLite keeps user_version in the database header as a 32-bit integer, 0 on a database that
    // no step has touched. Here it is read as the count of steps already applied.
    applied = static_cast<std::size_t>(version->integer(0));
  }
  // A count above the array length means this file was migrated by a server that knows more steps
  // than this build. This build cannot tell what those steps changed, so it refuses rather than
  // run against a schema it does not know. A count equal to the length passes, and the loop below
  // then has nothing to run.
  if (applied > kSteps.size()) {
    // The message gives both counts, for example 14 against 13, so the reader can see how far the
    // file is ahead of the server.
    return std::unexpected("database: schema version " + std::to_string(applied) +
                           " is newer than this server (" + std::to_string(kSteps.size()) + ")");
  }
  // Runs the missing steps in array order, from the first unapplied one to the last. At 9 of 13
  // that is indices 9, 10, 11 and 12, which are steps 10 to 13. When applied equals the length,
  // the body never runs.
  for (std::size_t step = applied; step < kSteps.size(); ++step) {
    // Each step's text may hold several statements and is handed to exec whole. Steps run one at a
    // time rather than joined into one text, so the loop can stop at the first that fails. The SQL
    // comes from the array in this file and is never built from input.
    auto done = connection.exec(kSteps[step]);
    // The first failing step ends the migration. Later steps are not run, the new version is not
    // written and commit is never reached, so this call commits none of the earlier steps either.
    if (!done) return std::unexpected(done.error());
  }
  // user_version cannot be a bound parameter; the value is our own count.
  const std::string set_version = "PRAGMA user_version=" + std::to_string(kSteps.size());
  // Writes the full array length rather than adding to applied: once the loop finishes, every step
  // up to the last has run, so the two agree. The write runs in the same transaction as the steps,
  // so the count and the schema it describes are committed together. On an up-to-date database it
  // rewrites the value it just read.
  auto versioned = connection.exec(set_version.c_str());
  // A failed version write also returns before commit, with the steps of this call left
  // uncommitted.
  if (!versioned) return std::unexpected(versioned.error());
  // Only here do the steps run by this call and the new user_version become durable, in a single
  // commit. A failed commit is returned like every other error, with no count of steps.
  auto committed = begun->commit();
  if (!committed) return std::unexpected(committed.error());
  // The number of steps this call ran, never negative because the check above ruled out applied
  // being greater than the length. A return of 0 means the schema was already current. The cast
  // narrows the size_t difference to the int that Result<int> carries.
  return static_cast<int>(kSteps.size() - applied);
}

}  // namespace skivra::server::store
