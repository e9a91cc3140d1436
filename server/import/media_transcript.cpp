/*
 * Connects a job to the speech and store layers in two steps that callers run in order.
 * transcribe_media finds the local file for a media key, runs recognition and passes progress on
 * to the job. store_transcript then replaces the meeting's sentences and only afterwards sets the
 * measured length and the transcribed status, so a failed sentence write returns before the
 * meeting is marked transcribed.
 */
#include "import/media_transcript.hpp"

#include <algorithm>

namespace skivra::server::import {
namespace {

// Copies each recognised sentence field for field (start, end, speaker, text), keeping the
// engine's order, so the stored transcript reads in the order recognition produced it.
std::vector<store::Sentence> stored_sentences(const std::vector<speech::Sentence>& sentences) {
  std::vector<store::Sentence> stored;
  stored.reserve(sentences.size());
  for (const auto& s : sentences) {
    stored.push_back(store::Sentence{s.start_ms, s.end_ms, s.speaker_id, s.text});
  }
  return stored;
}

}  // namespace

base::Result<speech::Transcript> transcribe_media(const store::MediaStore& media,
                                                  std::string_view media_key,
                                                  const speech::TranscribeRequest& request,
                                                  const speech::Engines& engines,
                                                  jobs::Context& context) {
  auto path = media.local_path(media_key);
  if (!path) return std::unexpected(path.error());
  auto transcript = speech::transcribe_file(*path, request, engines, [&context](int percent) {
    // Stopping is noticed below.
    context.progress(std::min(percent, 99));
  });
  // Checked after recognition returns, so a job stopped mid-run gives the error "stopped" even if
  // the transcript came out, and that transcript is dropped.
  if (context.should_stop()) return std::unexpected("stopped");
  return transcript;
}

base::Status store_transcript(store::Meetings& meetings, const store::Caller& owner,
                              std::string_view meeting_token, const speech::Transcript& transcript,
                              std::int64_t now) {
  if (auto written = meetings.replace_transcript(owner, meeting_token,
                                                 stored_sentences(transcript.sentences), now);
      !written) {
    return std::unexpected(written.error());
  }
  store::MeetingChanges changes;
  changes.duration_ms = transcript.duration_ms;
  changes.set_status = store::kTranscribed;
  if (auto updated = meetings.update(owner, meeting_token, changes, now); !updated) {
    return std::unexpected(updated.error());
  }
  return {};
}

}  // namespace skivra::server::import
