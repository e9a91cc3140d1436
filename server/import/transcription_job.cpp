/*
 * Handles the import transcription job. Each run reads the upload id and meeting token from the
 * JSON payload, loads the upload, transcribes its media, writes the transcript, charges the upload
 * and queues an analysis job for the meeting, in that order. Any failing step returns its error to
 * the queue so the job can be tried again. The upload is marked failed only on the final attempt
 * and only when the job was not stopped. An upload that is already charged counts as done, so
 * running it again does nothing.
 */
#include "import/transcription_job.hpp"

#include <nlohmann/json.hpp>

#include "api/import/import_routes.hpp"
#include "import/media_transcript.hpp"
#include "store/imports.hpp"
#include "store/meetings.hpp"

namespace skivra::server::import {
namespace {

using Outcome = std::expected<void, std::string>;

struct Payload {
  std::int64_t upload_id = 0;
  std::string meeting;
};

// Parsing with exceptions off turns bad JSON into a discarded value, which fails is_object. Both
// fields must also have the right type: {"upload": "7", "meeting": "m"} is refused because the id
// is a string.
std::optional<Payload> read_payload(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("upload") || !json["upload"].is_number_integer() ||
      !json.contains("meeting") || !json["meeting"].is_string()) {
    return std::nullopt;
  }
  return Payload{json["upload"].get<std::int64_t>(), json["meeting"].get<std::string>()};
}

// No count, or 1: one speaker and nothing to compute; 0 finds out.
speech::TranscribeRequest request_for(const store::Upload& upload) {
  speech::TranscribeRequest request;
  request.language = upload.language.value_or("auto");
  const std::int64_t speakers = upload.speakers.value_or(1);
  if (speakers != 1)
    request.speakers = speech::speakers::SpeakerRequest{static_cast<int>(speakers)};
  return request;
}

class TranscriptionJob {
 public:
  TranscriptionJob(api::Services& services, std::shared_ptr<store::MediaStore> media,
                   std::shared_ptr<const speech::Engines> engines)
      : services_(services),
        media_(std::move(media)),
        engines_(std::move(engines)),
        imports_(services.database),
        meetings_(services.database) {}

  // The outcome of the transcription is returned unchanged either way; the queue decides about
  // retrying. With max_attempts 3, attempts 1 and 2 only return the error, and attempt 3 also
  // records the failure.
  Outcome run(const jobs::Job& job, jobs::Context& context) {
    const auto payload = read_payload(job.payload);
    if (!payload) return std::unexpected("the job's payload is not an import");
    auto outcome = transcribe(*payload, context);
    const bool last_attempt = job.attempts >= job.max_attempts;
    // A stopped job is not a failure of the file, so it is not marked failed even on its last
    // attempt. If writing the failure itself fails, that is only logged.
    if (!outcome && last_attempt && !context.should_stop()) {
      if (auto failed = imports_.fail(payload->upload_id, outcome.error(), services_.now());
          !failed) {
        services_.log.error("import.fail", {{"detail", failed.error()}});
      }
      services_.log.info("import.failed",
                         {{"upload", payload->upload_id}, {"reason", outcome.error()}});
    }
    return outcome;
  }

 private:
  Outcome transcribe(const Payload& payload, jobs::Context& context) {
    auto upload = imports_.by_id(payload.upload_id);
    if (!upload) return std::unexpected(upload.error());
    // Because this check comes before the charge, a run of an already finished upload returns
    // success without transcribing or charging a second time.
    if (upload->charge == "charged") return {};  // finished before a restart
    const store::Caller owner{upload->owner_id, upload->workspace_id};

    auto transcript =
        transcribe_media(*media_, upload->media_key, request_for(*upload), *engines_, context);
    if (!transcript) return std::unexpected(transcript.error());
    const std::int64_t now = services_.now();
    if (auto stored = store_transcript(meetings_, owner, payload.meeting, *transcript, now);
        !stored) {
      return std::unexpected(stored.error());
    }
    // Charging comes after the transcript is stored, so an upload whose transcript could not be
    // written stays uncharged.
    if (auto charged = imports_.charge(upload->id, now); !charged) {
      return std::unexpected(charged.error());
    }
    const nlohmann::json analysis = {{"meeting", payload.meeting}};
    // A failure to queue the analysis is only logged. The transcription still counts as done,
    // because its transcript and charge are already written.
    if (auto queued = services_.jobs->enqueue(kAnalysisJob, analysis.dump()); !queued) {
      services_.log.error("import.analysis", {{"detail", queued.error()}});
    }
    // The final 100 comes only here, after storing and charging; transcribe_media never reports
    // more than 99.
    context.progress(100);
    return {};
  }

  api::Services& services_;
  std::shared_ptr<store::MediaStore> media_;
  std::shared_ptr<const speech::Engines> engines_;
  store::Imports imports_;
  store::Meetings meetings_;
};

}  // namespace

void add_transcription_job(api::Services& services, std::shared_ptr<store::MediaStore> media,
                           std::shared_ptr<const speech::Engines> engines) {
  // The handler lambda holds the job by shared pointer, which keeps the job and its store objects
  // (built over services.database) alive as long as the handler is registered.
  auto job = std::make_shared<TranscriptionJob>(services, std::move(media), std::move(engines));
  services.jobs->handle(
      std::string(api::import::kTranscriptionJob),
      [job](const jobs::Job& queued, jobs::Context& context) { return job->run(queued, context); });
}

}  // namespace skivra::server::import
