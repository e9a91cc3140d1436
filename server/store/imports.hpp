#pragma once
// Imported media files from the signed upload address to the order and its
// charge. An order holds the files' seconds (and count) against the
// workspace's allowance at once, so orders placed side by side cannot spend
// the same allowance twice; a transcription that succeeds is charged, one
// that fails releases its hold and costs nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"
#include "store/meetings.hpp"  // Caller

namespace skivra::server::store {

namespace import_error {
inline constexpr std::string_view kNotFound = "import: no such upload";
// Not confirmed yet, or its media could not be read.
inline constexpr std::string_view kNotReady = "import: the upload is not ready to order";
}  // namespace import_error

struct Upload {
  std::int64_t id = 0;
  std::string token;
  std::int64_t workspace_id = 0;
  std::int64_t owner_id = 0;
  std::string file_name;
  std::string content_type;
  std::int64_t size_bytes = 0;
  std::string media_key;
  std::optional<std::int64_t> duration_ms;
  std::string state;   // "signed", "confirmed", "ordered", "transcribed", "failed"
  std::string charge;  // "none", "held", "charged"
  std::optional<std::int64_t> meeting_id;
  std::optional<std::string> meeting_token;
  std::optional<std::string> language;
  std::optional<std::int64_t> speakers;  // 0 finds out how many
  std::optional<std::string> error;
};

struct NewUpload {
  std::string file_name;
  std::string content_type;
  std::int64_t size_bytes = 0;
  std::string media_key;
};

// What the workspace's plan allows in its current billing period. Quotas
// that are absent or 0 are unlimited.
struct OrderTerms {
  std::int64_t period_start = 0;
  std::optional<std::int64_t> upload_quota;  // files per period
  std::optional<std::int64_t> asr_quota;     // seconds per period
  std::string language;
  std::optional<std::int64_t> speakers;
};

struct OrderCheck {
  bool need_pay = false;
  std::string error_code;    // "upload_limit_exceeded" or "insufficient_balance" when need_pay
  std::int64_t seconds = 0;  // of the files newly ordered, each rounded up to whole seconds
  std::optional<std::int64_t> balance_seconds;  // absent: time is unlimited
  std::optional<std::int64_t> monthly_upload_limit;
  std::int64_t monthly_uploads_used = 0;  // charged this period, plus held
  std::int64_t file_count = 0;            // files newly ordered
  // Every upload asked for, in the order of the tokens (after a successful
  // hold: "ordered" or later).
  std::vector<Upload> uploads;
};

class Imports {
 public:
  explicit Imports(Database& database) : database_(database) {}

  Result<Upload> add(const Caller& caller, const NewUpload& upload, std::int64_t now);
  // The caller's own upload in the caller's workspace; kNotFound otherwise.
  Result<Upload> find(const Caller& caller, std::string_view token);
  // For the transcription job, which acts for the upload's owner.
  Result<Upload> by_id(std::int64_t id);
  Result<std::vector<Upload>> by_meeting_tokens(const Caller& caller,
                                                const std::vector<std::string>& tokens);

  Result<void> set_confirmed(std::int64_t id, std::int64_t duration_ms, std::int64_t now);
  // The media could not be read: it can never be ordered.
  Result<void> set_unreadable(std::int64_t id, std::string_view reason, std::int64_t now);

  // Checks the allowance and, when it suffices, holds every confirmed upload
  // among `tokens` in one transaction. Uploads already ordered are answered
  // as they are and held no twice. kNotFound / kNotReady refuse the whole order.
  Result<OrderCheck> hold(const Caller& caller, const std::vector<std::string>& tokens,
                          const OrderTerms& terms, std::int64_t now);
  Result<void> set_meeting(std::int64_t id, std::int64_t meeting_id, std::int64_t now);

  // The transcription succeeded: its seconds and one upload go to the
  // period's usage, the part beyond the plan's allowance to the owner's
  // grants (those that expire first first). Charged once.
  Result<void> charge(std::int64_t id, std::int64_t now);
  // The transcription failed for good: the hold is released, nothing charged.
  Result<void> fail(std::int64_t id, std::string_view reason, std::int64_t now);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
