/*
 * Sends a recording to the hosted transcription service in pieces and joins the words it returns.
 * create resolves the endpoint, key and piece size once. transcribe then cuts the samples, posts
 * one upload per piece, and shifts each piece's word times by where that piece starts.
 */
#include "speech/hosted/hosted_engine.hpp"

#include "crypto/key_file.hpp"
#include "speech/hosted/pieces.hpp"
#include "speech/hosted/reply.hpp"
#include "speech/hosted/transport.hpp"
#include "speech/hosted/upload.hpp"

namespace skivra::server::speech::hosted {
namespace {

constexpr std::string_view kTranscriptions = "/audio/transcriptions";
// At 16 kHz there are 16 samples per millisecond. This sizes the pieces and turns sample offsets
// into times.
constexpr std::int64_t kSamplesPerMs = 16;

}  // namespace

base::Result<HostedEngine> HostedEngine::create(const HostedSettings& settings) {
  auto url = http::parse_url(settings.url);
  if (!url) return std::unexpected("the speech service address " + url.error());
  HostedEngine engine;
  engine.endpoint_ = std::move(*url);
  // The transcriptions path is joined to whatever path the given address already has.
  engine.endpoint_.path = http::api_endpoint_path(engine.endpoint_.path, kTranscriptions);
  engine.model_ = settings.model;
  if (settings.key_file) {
    auto key = crypto::read_key_file(*settings.key_file);
    if (!key) return std::unexpected(key.error());
    engine.key_ = std::move(*key);
  }
  engine.timeout_ = settings.timeout;
  // max_piece is converted as milliseconds: 30000 ms gives 480000 samples per piece.
  engine.max_piece_samples_ = static_cast<std::size_t>(settings.max_piece.count() * kSamplesPerMs);
  return engine;
}

base::Result<std::vector<Word>> HostedEngine::transcribe(std::span<const std::int16_t> pcm16k,
                                                         std::string_view language,
                                                         std::string* detected_language) const {
  std::vector<Word> words;
  for (const Piece& piece : cut_pieces(pcm16k, max_piece_samples_)) {
    const Upload upload =
        transcription_upload(pcm16k.subspan(piece.first, piece.count), model_, language);
    const auto reply =
        post(endpoint_, {.content_type = upload.content_type, .body = upload.body, .bearer = key_},
             timeout_);
    // A failed piece, whether a transport error or a status outside 200 to 299, fails the whole
    // call and drops the words gathered so far.
    if (!reply) return std::unexpected(reply.error());
    if (reply->status < 200 || reply->status > 299) {
      return std::unexpected(failure_text(reply->status, reply->body));
    }
    // A piece starting at sample 480000 has its word times shifted by 480000 / 16 = 30000 ms.
    auto transcript =
        parse_transcript(reply->body, static_cast<std::int64_t>(piece.first) / kSamplesPerMs);
    if (!transcript) return std::unexpected(transcript.error());
    // Only the language detected in the first piece is reported.
    if (detected_language != nullptr && piece.first == 0) {
      *detected_language = transcript->language;
    }
    words.insert(words.end(), std::make_move_iterator(transcript->words.begin()),
                 std::make_move_iterator(transcript->words.end()));
  }
  return words;
}

}  // namespace skivra::server::speech::hosted
