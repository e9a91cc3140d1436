/*
 * Registers the handler for the live recording transcription job kind. One shared RecordingJob
 * holds the services, the media store, the speech engines and a meetings store over the database.
 * Each run reads the meeting token from the payload and transcribes the meeting's stored file
 * again. It then either stores that transcript or keeps the live one, and queues the meeting's
 * analysis. A failed transcription is returned as the job's error until the last attempt; on the
 * last attempt, unless the job is stopping, it is logged and the meeting is marked transcribed so
 * that analysis still runs.
 */
#include "live/recording_job.hpp"

#include "analysis/job.hpp"
#include "api/live/live_routes.hpp"
#include "import/media_transcript.hpp"
#include "store/meetings.hpp"

namespace skivra::server::live {
namespace {

using Outcome = std::expected<void, std::string>;

class RecordingJob {
 public:
  RecordingJob(api::Services& services, std::shared_ptr<store::MediaStore> media,
               std::shared_ptr<const speech::Engines> engines)
      : services_(services),
        media_(std::move(media)),
        engines_(std::move(engines)),
        meetings_(services.database) {}

  Outcome run(const jobs::Job& job, jobs::Context& context) {
    auto token = analysis::meeting_of(job.payload);
    if (!token) return std::unexpected(token.error());
    auto meeting = meetings_.find(*token);
    if (!meeting) {
      // Deleted meanwhile: nothing left to do.
      if (meeting.error() == store::library_error::kNotFound) return {};
      // Lookup errors other than not-found become the job's failure and count against its
      // attempts.
      return std::unexpected(meeting.error());
    }
    // With no request caller, the job acts as the meeting's owner in its workspace for the
    // transcript read, the store and the status update.
    const store::Caller owner{meeting->owner_id, meeting->workspace_id};
    auto replaced = transcribe(*meeting, owner, context);
    if (!replaced) {
      // Example: with max_attempts 3, attempts 1 and 2 return the error for another try, and
      // attempt 3 logs it and continues. A stop request returns the error even on attempt 3.
      const bool last_attempt = job.attempts >= job.max_attempts;
      if (!last_attempt || context.should_stop()) return std::unexpected(replaced.error());
      services_.log.warn("live.transcription_failed",
                         {{"meeting", meeting->token}, {"reason", replaced.error()}});
    }
    // The status is set here only after a failure or a kept live transcript; when the recording's
    // transcript was stored, no status change is made here.
    if (!replaced || !*replaced) {
      store::MeetingChanges changes;
      changes.set_status = store::kTranscribed;
      if (auto marked = meetings_.update(owner, meeting->token, changes, services_.now());
          !marked) {
        return std::unexpected(marked.error());
      }
    }
    // Every run that gets this far queues analysis, whichever transcript the meeting ends up with.
    if (auto queued = analysis::enqueue_analysis(*services_.jobs, meeting->token); !queued) {
      return std::unexpected(queued.error());
    }
    context.progress(100);
    return {};
  }

 private:
  // Whether the recording's transcript replaced the live one.
  base::Result<bool> transcribe(const store::Meeting& meeting, const store::Caller& owner,
                                jobs::Context& context) {
    // A missing file is handled like an engine failure: retried, then left to the live transcript
    // on the last attempt.
    if (!meeting.media_key) return std::unexpected("the recording has no file");
    speech::TranscribeRequest request;
    request.language = meeting.language.value_or("auto");
    request.speakers = speech::speakers::SpeakerRequest{0};  // find out how many
    auto transcript =
        import::transcribe_media(*media_, *meeting.media_key, request, *engines_, context);
    if (!transcript) return std::unexpected(transcript.error());
    // Example: 0 recognised sentences and 12 live ones give false, so the captions stay. With 0
    // and 0, the empty transcript is stored and true is returned.
    if (transcript->sentences.empty()) {
      auto live = meetings_.transcript(owner, meeting.token);
      if (!live) return std::unexpected(live.error());
      if (!live->empty()) return false;
    }
    auto stored =
        import::store_transcript(meetings_, owner, meeting.token, *transcript, services_.now());
    if (!stored) return std::unexpected(stored.error());
    return true;
  }

  // The handler keeps the job alive, but this is only a reference, so the Services passed in must
  // outlive every run.
  api::Services& services_;
  std::shared_ptr<store::MediaStore> media_;
  std::shared_ptr<const speech::Engines> engines_;
  store::Meetings meetings_;
};

}  // namespace

void add_recording_job(api::Services& services, std::shared_ptr<store::MediaStore> media,
                       std::shared_ptr<const speech::Engines> engines) {
  // The lambda captures the shared_ptr by value, so the one RecordingJob lives as long as the
  // registered handler.
  auto job = std::make_shared<RecordingJob>(services, std::move(media), std::move(engines));
  services.jobs->handle(
      std::string(api::live::kRecordingTranscriptionJob),
      [job](const jobs::Job& queued, jobs::Context& context) { return job->run(queued, context); });
}

}  // namespace skivra::server::live
