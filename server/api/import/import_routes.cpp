/*
 * Serves file import in steps that share one Area. pre_sign records an upload and returns a signed
 * PUT address. open_upload checks that address and streams the body into the media store through
 * UploadSink, and confirm decodes the stored file to learn its duration. order holds confirmed
 * uploads against the workspace's plan and either reports what must be paid or creates a meeting
 * and a transcription job for each file. batch_status reports progress by meeting token. Every
 * route except the PUT needs a signed-in caller and is scoped to the workspace that caller acts
 * in.
 */
#include "api/import/import_routes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "api/auth/user_record.hpp"
#include "api/codes.hpp"
#include "api/import/upload_address.hpp"
#include "api/session.hpp"
#include "http/body_reader.hpp"
#include "media/media.hpp"
#include "store/accounts.hpp"
#include "store/imports.hpp"
#include "store/meetings.hpp"

namespace skivra::server::api::import {
namespace {

using http::Json;
using http::Request;
using http::Response;

constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kMaxContentType = 200;
// Caps both the order's token list and the batch-status query; the order is refused above it,
// while the query is cut off silently.
constexpr std::size_t kMaxTokens = 50;
constexpr std::size_t kMaxLanguage = 32;
// speaker_recognition is accepted from 0 up to and including this value.
constexpr std::int64_t kMaxSpeakers = 10;
constexpr std::string_view kDefaultContentType = "application/octet-stream";
constexpr std::string_view kImportKind = "import";
// Extra time is quoted in whole hours of this many seconds.
constexpr std::int64_t kBundleStepSeconds = 3600;

// add_routes makes one instance and shares it with every handler it registers. services is a
// reference, so it must outlive the router.
struct Area {
  Services& services;
  ImportSettings settings;
  store::Imports imports;
  store::Meetings meetings;
  store::Accounts accounts;
};

// Every store call is keyed by both the user and the acting workspace, so one workspace's uploads
// are not found from another.
store::Caller store_caller(const Caller& caller, const store::Membership& workspace) {
  return {caller.user.id, workspace.workspace_id};
}

// Printable, no line breaks: the name is shown back and stored verbatim.
bool valid_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  return std::ranges::none_of(name, [](char c) {
    // The cast makes UTF-8 bytes compare as 0x80 and above rather than as negative values, so
    // non-ASCII names pass while control characters and DEL are refused.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// "type/subtype" with optional parameters, printable ASCII: it is bound
// into a signature and compared with a request header.
bool valid_content_type(std::string_view type) {
  // An empty type has no slash and fails here, which is why pre_sign substitutes the default type
  // first.
  if (type.size() > kMaxContentType || type.find('/') == std::string_view::npos) return false;
  return std::ranges::all_of(type, [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool valid_language(std::string_view language) {
  if (language.empty() || language.size() > kMaxLanguage) return false;
  // Letters, digits, '-', '+' and '_' only, e.g. "zh-CN" or "auto".
  return std::ranges::all_of(language, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '_';
  });
}

// Drops the last extension: "notes.mp3" gives "notes" and "a.b.mp3" gives "a.b". A name with no
// dot, or only a leading one like ".env", is kept whole.
std::string title_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

// 4500 ms gives 4.5.
double seconds_of(std::int64_t ms) { return static_cast<double>(ms) / 1000.0; }

// An absent value becomes JSON null rather than being left out of the object.
Json nullable(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(); }

// GET /api/audio/upload/pre-sign?filename=&content_type=&size=
Response pre_sign(Area& area, const Request& request, const Caller& caller) {
  // The workspace is checked before any parameter, so a caller who may not act there gets that
  // error first.
  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  const std::string file_name = request.query_param("filename").value_or("");
  std::string content_type = request.query_param("content_type").value_or("");
  // A missing or empty content_type becomes the generic binary type, and that is the type the
  // address then binds.
  if (content_type.empty()) content_type = kDefaultContentType;
  const std::string size_text = request.query_param("size").value_or("");
  if (!valid_file_name(file_name)) return http::refused(kInvalidArgument, text::kBadFileName);
  if (!valid_content_type(content_type)) {
    return http::refused(kInvalidArgument, text::kBadContentType);
  }
  std::int64_t size = 0;
  // from_chars takes no sign or spaces, and the end check refuses trailing text. "12kb", "+12" and
  // "" are therefore refused, along with zero and negatives.
  const auto [end, error] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (error != std::errc() || end != size_text.data() + size_text.size() || size <= 0) {
    return http::refused(kInvalidArgument, text::kBadSize);
  }
  if (size > area.settings.max_upload_bytes) {
    return http::refused(kInvalidArgument, text::kTooLarge);
  }
  const std::int64_t now = area.services.now();
  // The upload row and its fresh media key are stored before the address is made; the returned
  // token names this upload in confirm and order.
  auto upload = area.imports.add(
      store_caller(caller, *workspace),
      store::NewUpload{file_name, content_type, size, store::MediaStore::new_key()}, now);
  if (!upload) return area.services.internal_error("import.pre_sign", upload.error());
  // The grant carries the stored upload's key, size and type, and expires upload_ttl_seconds after
  // now.
  const UploadGrant grant{upload->media_key, size, content_type,
                          now + area.settings.upload_ttl_seconds};
  return http::ok({{"token", upload->token},
                   {"upload_url", area.services.settings.public_url +
                                      upload_target(grant, area.settings.upload_secret)},
                   {"method", "PUT"},
                   {"content_type", content_type},
                   {"expires_at", grant.expires_at}});
}

// Writes the body into the media store as it arrives; more than declared
// is cut off, and an incomplete body leaves nothing behind.
class UploadSink final : public http::BodySink {
 public:
  explicit UploadSink(std::unique_ptr<store::MediaWriter> writer) : writer_(std::move(writer)) {}

  // Returning nothing lets the stream go on; a response stops it and is sent instead. The response
  // is 413 when the piece would pass the size the writer was opened for.
  std::optional<Response> write(std::string_view piece) override {
    auto written = writer_->write(piece);
    if (written) return std::nullopt;
    if (written.error() == store::media_error::kOverSize) {
      return http::failure(413, text::kSizeMismatch);
    }
    return http::failure(500, "internal error");
  }

  // Runs once the body has ended; a body shorter than the writer's size fails to commit and gets
  // 400.
  Response finish() override {
    auto committed = writer_->commit();
    if (committed) return http::ok();
    if (committed.error() == store::media_error::kShort) {
      return http::failure(400, text::kSizeMismatch);
    }
    return http::failure(500, "internal error");
  }

 private:
  std::unique_ptr<store::MediaWriter> writer_;
};

// How many bytes the body of a signed upload will be: the signed size, or,
// for an address signed with a limit, the declared Content-Length within it.
std::expected<std::int64_t, Response> body_size(const UploadGrant& grant, const Request& request) {
  const auto length = request.header("Content-Length");
  if (grant.size_is_limit) {
    if (!length) return std::unexpected(http::failure(411, text::kLengthRequired));
    std::int64_t declared = 0;
    const auto [end, error] =
        std::from_chars(length->data(), length->data() + length->size(), declared);
    if (error == std::errc::result_out_of_range) {
      return std::unexpected(http::failure(413, text::kTooLarge));
    }
    if (error != std::errc() || end != length->data() + length->size() || declared <= 0) {
      return std::unexpected(http::failure(400, text::kSizeMismatch));
    }
    if (declared > grant.size) return std::unexpected(http::failure(413, text::kTooLarge));
    return declared;
  }
  // The header is compared as text, so no parse can overflow. A mismatch counts as longer by digit
  // count first, then by string order at equal length. Against a signed 5000, "6000" and "50000"
  // give 413, while "999" gives 400.
  if (length && *length != std::to_string(grant.size)) {
    const std::string signed_size = std::to_string(grant.size);
    const bool longer = length->size() > signed_size.size() ||
                        (length->size() == signed_size.size() && *length > signed_size);
    return std::unexpected(http::failure(longer ? 413 : 400, text::kSizeMismatch));
  }
  return grant.size;
}

// PUT /storage/media/{key}?expires=&size=&type=&signature= (or max_size=)
std::variant<std::unique_ptr<http::BodySink>, Response> open_upload(Area& area,
                                                                    const Request& request) {
  // Verification comes first, so an address that is unsigned, altered or expired gets 403 before
  // anything else is read.
  auto grant = verify_upload(request, area.settings.upload_secret, area.services.now());
  if (!grant) return http::failure(403, grant.error());
  const auto type = request.header("Content-Type");
  // A grant with an empty type skips this check; otherwise the header must match it, ignoring
  // case.
  if (!grant->content_type.empty() && (!type || !http::iequals(*type, grant->content_type))) {
    return http::failure(415, text::kTypeMismatch);
  }
  auto size = body_size(*grant, request);
  if (!size) return std::move(size.error());
  // The writer is opened for the exact byte count expected, which is how UploadSink tells
  // over-size bodies from short ones.
  auto writer = area.settings.media->begin(grant->key, static_cast<std::uint64_t>(*size));
  if (!writer) {
    if (writer.error() == store::media_error::kNoSpace) {
      // Running out of space is logged as a warning and answered with 507, not treated as an
      // internal error.
      area.services.log.warn("import.no_space", {{"size", *size}});
      return http::failure(507, text::kNoSpace);
    }
    return area.services.internal_error("import.upload", writer.error());
  }
  return std::make_unique<UploadSink>(std::move(*writer));
}

struct ConfirmBody {
  std::string token;
  static constexpr auto fields() { return std::tuple(http::field("token", &ConfirmBody::token)); }
};

// POST /api/audio/upload/confirm {token}: decodes the whole file (on a
// worker thread) to learn its real duration.
Response confirm(Area& area, const Request& request, const Caller& caller) {
  // The body is parsed before the workspace is checked, so malformed JSON is refused first.
  auto body = http::read_body<ConfirmBody>(request.body);
  if (!body) return std::move(body.error());
  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  auto upload = area.imports.find(store_caller(caller, *workspace), body->token);
  if (!upload) {
    if (upload.error() == store::import_error::kNotFound) {
      return http::refused(kInvalidArgument, text::kUnknownFile);
    }
    return area.services.internal_error("import.confirm", upload.error());
  }
  // Used by both the cached path and the freshly measured one, so both answers have the same
  // fields.
  auto answer = [&upload](std::int64_t duration_ms) {
    return http::ok({{"token", upload->token},
                     {"name", upload->file_name},
                     {"size", upload->size_bytes},
                     {"duration_ms", duration_ms},
                     {"seconds", seconds_of(duration_ms)}});
  };
  // An upload past "signed" that already has a duration is answered without decoding again, so
  // repeating confirm does not decode the file again.
  const bool measured = upload->state != "signed" && upload->duration_ms;
  if (measured) return answer(*upload->duration_ms);
  // A failed upload returns the error stored when it failed, or the not-uploaded text if none was
  // stored.
  if (upload->state == "failed") {
    return http::refused(kInvalidArgument, upload->error.value_or(std::string(text::kNotUploaded)));
  }
  auto path = area.settings.media->local_path(upload->media_key);
  // No local file means no body has been committed under this key yet.
  if (!path) return http::refused(kInvalidArgument, text::kNotUploaded);
  auto info = media::probe(*path);
  const std::int64_t now = area.services.now();
  if (!info) {
    // An unreadable file is marked before answering, so the failure is recorded. If marking fails,
    // the caller gets an internal error instead of the probe error.
    if (auto marked = area.imports.set_unreadable(upload->id, info.error(), now); !marked) {
      return area.services.internal_error("import.confirm", marked.error());
    }
    return http::refused(kInvalidArgument, info.error());
  }
  if (auto marked = area.imports.set_confirmed(upload->id, info->duration_ms, now); !marked) {
    return area.services.internal_error("import.confirm", marked.error());
  }
  return answer(info->duration_ms);
}

// read_body runs this on the parsed list. It requires 1 to 50 entries, each a non-empty string,
// which is why order can read every entry as a string.
std::optional<Response> check_tokens(std::vector<Json>& tokens) {
  const bool all_text = std::ranges::all_of(tokens, [](const Json& t) {
    return t.is_string() && !t.get_ref<const std::string&>().empty();
  });
  if (tokens.empty() || tokens.size() > kMaxTokens || !all_text) {
    return http::refused(kInvalidArgument, text::kBadTokens);
  }
  return std::nullopt;
}

std::optional<Response> check_language(std::optional<std::string>& language) {
  if (language && !valid_language(*language)) {
    return http::refused(kInvalidArgument, text::kBadLanguage);
  }
  return std::nullopt;
}

std::optional<Response> check_speakers(std::optional<std::int64_t>& speakers) {
  // Inclusive: 0 and 10 pass, -1 and 11 are refused; an absent value is left for order to default
  // to 0.
  if (speakers && (*speakers < 0 || *speakers > kMaxSpeakers)) {
    return http::refused(kInvalidArgument, text::kBadSpeakers);
  }
  return std::nullopt;
}

struct OrderBody {
  std::vector<Json> tokens;
  std::optional<std::string> language;
  std::optional<std::int64_t> speaker_recognition;
  static constexpr auto fields() {
    using B = OrderBody;
    return std::tuple(http::field("tokens", &B::tokens, check_tokens),
                      http::field("language", &B::language, check_language),
                      http::field("speaker_recognition", &B::speaker_recognition, check_speakers));
  }
};

// The shortfall is the time needed beyond the balance, never negative, and 0 when no balance is
// known. For example, a shortfall of 5400 s gives (5400 + 3599) / 3600 = 2 hours, so
// bundle_seconds is 7200; exactly 3600 stays 3600.
Json payment_required(const store::OrderCheck& check, bool limited_plan) {
  const std::int64_t shortfall =
      check.balance_seconds ? std::max<std::int64_t>(0, check.seconds - *check.balance_seconds) : 0;
  // Time is sold in whole hours; no prices are configured on this server.
  const std::int64_t bundle =
      (shortfall + kBundleStepSeconds - 1) / kBundleStepSeconds * kBundleStepSeconds;
  return {{"need_pay", true},
          {"error_code", check.error_code},
          {"seconds", check.seconds},
          {"balance_seconds", nullable(check.balance_seconds)},
          {"monthly_upload_limit", nullable(check.monthly_upload_limit)},
          {"monthly_uploads_used", check.monthly_uploads_used},
          {"file_count", check.file_count},
          {"upgrade_required", limited_plan},
          {"bundle_seconds", bundle},
          {"bundle_price", nullptr}};
}

// The meeting and the transcription job of an upload the order just held.
std::expected<std::string, Response> start_transcription(Area& area, const store::Caller& caller,
                                                         const store::Upload& upload,
                                                         std::int64_t now) {
  // The meeting takes its title from the file name and its language and media key from the upload.
  // It is created already paid and in the uploaded state.
  auto meeting =
      area.meetings.create(caller,
                           store::NewMeeting{.title = title_of(upload.file_name),
                                             .language = upload.language,
                                             .kind = std::string(kImportKind),
                                             .duration_ms = upload.duration_ms.value_or(0),
                                             .payed = true,
                                             .status = store::kUploaded,
                                             .media_key = upload.media_key},
                           now);
  if (!meeting)
    return std::unexpected(area.services.internal_error("import.order", meeting.error()));
  // Linking comes before queueing, so the upload already names its meeting when the job runs, and
  // a later order reuses that meeting.
  if (auto linked = area.imports.set_meeting(upload.id, meeting->id, now); !linked) {
    return std::unexpected(area.services.internal_error("import.order", linked.error()));
  }
  // The payload follows kTranscriptionJob: the upload's id and the meeting's token.
  const Json payload = {{"upload", upload.id}, {"meeting", meeting->token}};
  if (auto job = area.services.jobs->enqueue(kTranscriptionJob, payload.dump()); !job) {
    return std::unexpected(area.services.internal_error("import.order", job.error()));
  }
  return meeting->token;
}

// POST /api/trade/create {tokens, language, speaker_recognition}
Response order(Area& area, const Request& request, const Caller& caller) {
  auto body = http::read_body<OrderBody>(request.body);
  if (!body) return std::move(body.error());
  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  const std::int64_t now = area.services.now();
  auto plan = auth::current_plan(area.accounts, workspace->workspace_id, now);
  if (!plan) return area.services.internal_error("import.order", plan.error());

  store::OrderTerms terms;
  // Defaults are language "auto", 0 speakers, and a period starting at the calendar month of now.
  terms.language = body->language.value_or("auto");
  terms.speakers = body->speaker_recognition.value_or(0);
  terms.period_start = store::month_period(now).first;
  bool limited_plan = false;
  // A current subscription replaces the period start with its own. A plan on that subscription
  // supplies both quotas, and any positive quota marks the plan as limited. This is reported as
  // upgrade_required when payment is needed.
  if (*plan) {
    terms.period_start = (*plan)->subscription.period_start;
    if ((*plan)->plan) {
      terms.upload_quota = (*plan)->plan->upload_quota;
      terms.asr_quota = (*plan)->plan->asr_quota;
      limited_plan = terms.upload_quota.value_or(0) > 0 || terms.asr_quota.value_or(0) > 0;
    }
  }
  std::vector<std::string> tokens;
  // get cannot fail here because check_tokens already required every entry to be a non-empty
  // string.
  for (const Json& token : body->tokens) tokens.push_back(token.get<std::string>());

  const store::Caller owner = store_caller(caller, *workspace);
  // hold checks every token against the caller's uploads and the terms. Unknown files and files
  // not yet confirmed each get their own refusal; any other failure is internal.
  auto check = area.imports.hold(owner, tokens, terms, now);
  if (!check) {
    if (check.error() == store::import_error::kNotFound) {
      return http::refused(kInvalidArgument, text::kUnknownFile);
    }
    if (check.error() == store::import_error::kNotReady) {
      return http::refused(kInvalidArgument, text::kNotReady);
    }
    return area.services.internal_error("import.order", check.error());
  }
  // When payment is needed, no meeting is made and the reply is still a 200 with need_pay true.
  if (check->need_pay) return http::ok(payment_required(*check, limited_plan));

  Json files = Json::array();
  for (const store::Upload& upload : check->uploads) {
    // An upload that already has a meeting, e.g. from an earlier order of the same file, returns
    // its existing token, so ordering again starts no second transcription.
    if (upload.meeting_token) {
      files.push_back(*upload.meeting_token);
      continue;
    }
    auto meeting_token = start_transcription(area, owner, upload, now);
    // A failure stops the loop; meetings already started for earlier files in the list stay in
    // place.
    if (!meeting_token) return std::move(meeting_token.error());
    files.push_back(*meeting_token);
  }
  // The used count returned by hold has this order's file count added to it.
  return http::ok({{"need_pay", false},
                   {"files", std::move(files)},
                   {"seconds", check->seconds},
                   {"file_count", check->file_count},
                   {"balance_seconds", nullable(check->balance_seconds)},
                   {"monthly_upload_limit", nullable(check->monthly_upload_limit)},
                   {"monthly_uploads_used", check->monthly_uploads_used + check->file_count}});
}

// Empty pieces are skipped and at most 50 tokens are kept: "a,,b," gives a and b, and "" gives
// none.
std::vector<std::string> split_tokens(std::string_view list) {
  std::vector<std::string> tokens;
  while (!list.empty() && tokens.size() < kMaxTokens) {
    const auto comma = list.find(',');
    const auto token = list.substr(0, comma);
    if (!token.empty()) tokens.emplace_back(token);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tokens;
}

// "queued", "transcribing", "done" or "failed", for people to read.
std::string_view state_of(const store::Upload& upload, std::int64_t status) {
  // Order matters: "failed" wins over a set transcribed bit, and only after that is "ordered" read
  // as transcribing.
  if (upload.state == "failed") return "failed";
  if ((status & store::kTranscribed) != 0) return "done";
  return upload.state == "ordered" ? "transcribing" : "queued";
}

// GET /api/audio/batch-status?tokens=a,b: only the caller's own imports are
// reported; other tokens are left out, so nobody learns they exist.
Response batch_status(Area& area, const Request& request, const Caller& caller) {
  auto workspace = acting_workspace(area.services, caller);
  if (!workspace) return std::move(workspace.error());
  const store::Caller owner = store_caller(caller, *workspace);
  // by_meeting_tokens returns only this workspace's uploads, so tokens from elsewhere simply
  // produce no row.
  auto uploads = area.imports.by_meeting_tokens(
      owner, split_tokens(request.query_param("tokens").value_or("")));
  if (!uploads) return area.services.internal_error("import.status", uploads.error());
  Json files = Json::array();
  for (const store::Upload& upload : *uploads) {
    // A meeting that can no longer be opened is left out rather than failing the whole reply.
    auto meeting = area.meetings.open(owner, *upload.meeting_token);
    if (!meeting) continue;  // deleted meanwhile
    const std::int64_t status = meeting->meeting.status;
    Json file = {{"token", *upload.meeting_token},
                 {"name", upload.file_name},
                 {"status", status},
                 {"state", state_of(upload, status)},
                 {"duration_ms", meeting->meeting.duration_ms}};
    // reason is present only when the upload has a stored error.
    if (upload.error) file["reason"] = *upload.error;
    files.push_back(std::move(file));
  }
  return http::ok({{"files", std::move(files)}});
}

}  // namespace

void add_routes(http::Router& router, Services& services, ImportSettings settings) {
  // The Area is held in a shared_ptr copied into every handler, so it lives as long as the router
  // keeps them.
  auto area = std::make_shared<Area>(
      Area{services, std::move(settings), store::Imports(services.database),
           store::Meetings(services.database), store::Accounts(services.database)});
  // Each handler is wrapped in signed_in, so requests without a valid session never reach it.
  auto bind = [&services, area](Response (*handler)(Area&, const Request&, const Caller&)) {
    return signed_in(services, [area, handler](const Request& request, const Caller& caller) {
      return handler(*area, request, caller);
    });
  };
  router.add("GET", "/api/audio/upload/pre-sign", bind(pre_sign));
  // The storage PUT is not wrapped in signed_in: its signed address is its only authority, and its
  // body is streamed to the sink that open_upload returns.
  router.add_streamed("PUT", std::string(kStoragePrefix) + "{key}",
                      [area](const Request& request) { return open_upload(*area, request); });
  // Measuring decodes the whole file: never on an I/O thread.
  router.add("POST", "/api/audio/upload/confirm", bind(confirm), /*offload=*/true);
  router.add("POST", "/api/trade/create", bind(order));
  router.add("GET", "/api/audio/batch-status", bind(batch_status));
}

}  // namespace skivra::server::api::import
