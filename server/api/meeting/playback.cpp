/*
 * Makes and serves signed playback addresses for a meeting's recording. playback_target puts the
 * meeting token, viewer, workspace and a rounded expiry into a path and query, and signs those
 * same values. verify_playback reads them back from a request, recomputes the signature with the
 * same secret and checks the time. play runs that check, then asks the caller-supplied visibility
 * function whether the viewer may still open the meeting, and finds the recording file. It guesses
 * the media type from the file's first bytes with sniff_media_type, then answers with the whole
 * file or one byte range of it.
 */
#include "api/meeting/playback.hpp"

#include <array>

#include "crypto/secrets.hpp"
#include "http/byte_range.hpp"
#include "http/envelope.hpp"

namespace skivra::server::api::meeting {
namespace {

constexpr std::string_view kBadAddress = "The playback address is not valid";
constexpr std::string_view kExpired = "The playback address has expired";
constexpr std::string_view kNoRecording = "This meeting has no recording";
// Enough of a file to tell its container.
constexpr std::size_t kSniffBytes = 16;

// Covers every value the address carries, so changing the meeting, viewer, workspace or expiry in
// the query makes the recomputed signature differ.
std::string signature(const PlaybackGrant& grant, std::string_view secret) {
  return crypto::sign_values(
      secret, {"PLAY", grant.meeting_token, std::to_string(grant.viewer.user_id),
               std::to_string(grant.viewer.workspace_id), std::to_string(grant.expires_at)});
}

// A plain-text reply with the given status; every refusal in this file is built with it.
http::Response plain(unsigned status, std::string_view text) {
  http::Response response;
  response.status = status;
  response.content_type = "text/plain; charset=utf-8";
  response.body = std::string(text);
  return response;
}

}  // namespace

std::string playback_target(std::string_view meeting_token, const store::Caller& viewer,
                            std::int64_t now, std::string_view secret) {
  // Rounds now plus a day down to the hour, then adds an hour, so the expiry always lies after now
  // + lifetime and at most one step past it. For now = 5000: 5000 + 86400 = 91400, floored to
  // 90000, plus 3600 gives 93600; any now from 3600 to 7199 gives that same value, so repeated
  // requests within the step get an identical address.
  const std::int64_t expires_at =
      (now + kPlaybackLifetimeSeconds) / kPlaybackStepSeconds * kPlaybackStepSeconds +
      kPlaybackStepSeconds;
  const PlaybackGrant grant{std::string(meeting_token), viewer, expires_at};
  // The token is percent-encoded in the path, while the signature is taken over the raw token, so
  // the verifying side must compare against the decoded path parameter.
  return std::string(kPlaybackPrefix) + http::percent_encode(meeting_token) +
         "?viewer=" + std::to_string(viewer.user_id) +
         "&workspace=" + std::to_string(viewer.workspace_id) +
         "&expires=" + std::to_string(expires_at) + "&signature=" + signature(grant, secret);
}

std::expected<PlaybackGrant, std::string_view> verify_playback(const http::Request& request,
                                                               std::string_view secret,
                                                               std::int64_t now) {
  const auto token = request.path_param("token");
  const auto viewer = request.query_integer("viewer");
  const auto workspace = request.query_integer("workspace");
  const auto expires = request.query_integer("expires");
  const auto given = request.query_param("signature");
  // Any absent value is refused with the same message as a forged address.
  if (!token || !viewer || !workspace || !expires || !given) {
    return std::unexpected(kBadAddress);
  }
  PlaybackGrant grant{std::string(*token), store::Caller{*viewer, *workspace}, *expires};
  // A token holding a newline is refused outright; the signature comparison takes constant time,
  // so its timing does not depend on how many leading characters agree.
  if (grant.meeting_token.find('\n') != std::string::npos ||
      !crypto::equal_constant_time(*given, signature(grant, secret))) {
    return std::unexpected(kBadAddress);
  }
  // Expiry is checked only after the signature, so a forged address never gets the expired
  // message; an address stops working at the exact second it names.
  if (now >= grant.expires_at) return std::unexpected(kExpired);
  return grant;
}

http::Response play(Services& services, const store::MediaStore& media, std::string_view secret,
                    const http::Request& request, const Visibility& visible) {
  auto grant = verify_playback(request, secret, services.now());
  if (!grant) return plain(403, grant.error());
  // User id 0 is treated as an outside reader, and the visibility check then gets no viewer at
  // all.
  const bool anonymous = grant->viewer.user_id == 0;
  auto opened =
      visible(anonymous ? std::nullopt : std::optional(grant->viewer), grant->meeting_token);
  if (!opened) {
    // Missing and forbidden both answer as a bad address, so the reply does not tell whether the
    // meeting exists; any other store error goes to the internal error path.
    if (opened.error() == store::library_error::kNotFound ||
        opened.error() == store::library_error::kForbidden) {
      return plain(403, kBadAddress);
    }
    return services.internal_error("meeting.play", opened.error());
  }
  // No media key, no local path and a file that will not open all answer as no recording.
  if (!opened->meeting.media_key) return plain(404, kNoRecording);
  auto path = media.local_path(*opened->meeting.media_key);
  if (!path) return plain(404, kNoRecording);
  auto file = http::OpenFile::open(*path);
  if (!file) return plain(404, kNoRecording);

  const std::uint64_t size = (*file)->size();
  std::array<char, kSniffBytes> head{};
  // A short or failed read leaves a shorter or empty head; an empty head sniffs as
  // application/octet-stream.
  const long long got = (*file)->read_at(head.data(), head.size(), 0);
  http::Response response;
  response.content_type = std::string(
      sniff_media_type(std::string_view(head.data(), got > 0 ? static_cast<std::size_t>(got) : 0)));
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("Cache-Control", "private, max-age=3600");
  // A conditional range is only honoured when it names what we would send;
  // we keep no validators, so such a request gets the whole file.
  const std::optional<std::string_view> range =
      request.header("If-Range") ? std::nullopt : request.header("Range");
  // Any choice that is neither unsatisfiable nor a byte range falls through to sending the whole
  // file.
  const http::RangeChoice choice = http::choose_range(range, size);
  if (std::holds_alternative<http::Unsatisfiable>(choice)) {
    http::Response refused = plain(416, "Range Not Satisfiable");
    // The 416 reply names the full size with * as the range, so the client can ask again within
    // bounds.
    refused.set_header("Content-Range", "bytes */" + std::to_string(size));
    refused.set_header("Accept-Ranges", "bytes");
    return refused;
  }
  if (const auto* part = std::get_if<http::ByteRange>(&choice)) {
    response.status = 206;
    // Offsets follow HTTP's inclusive form: the first 100 bytes of a 1000-byte file go out as
    // bytes 0-99/1000, with length() bytes read from offset first.
    response.set_header("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                             std::to_string(part->last) + "/" +
                                             std::to_string(size));
    // The file handle moves into the body, which reads from storage while sending; the head read
    // above is not reused.
    response.file = http::FileBody{std::move(*file), part->first, part->length()};
    return response;
  }
  response.file = http::FileBody{std::move(*file), 0, size};
  return response;
}

std::string_view sniff_media_type(std::string_view head) {
  // starts() checks length before comparing, so a head shorter than a signature never matches it.
  // Signatures are tried in order and the first match wins.
  auto starts = [&](std::string_view prefix, std::size_t at = 0) {
    return head.size() >= at + prefix.size() && head.substr(at, prefix.size()) == prefix;
  };
  // Both RIFF and WAVE are required; a RIFF file of another form type sniffs as
  // application/octet-stream.
  if (starts("RIFF") && starts("WAVE", 8)) return "audio/wav";
  if (starts("ID3")) return "audio/mpeg";
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
      (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0) {
    // An MPEG frame sync; ADTS AAC has layer bits 00 and is told apart.
    return (static_cast<unsigned char>(head[1]) & 0x06) == 0 ? "audio/aac" : "audio/mpeg";
  }
  if (starts("OggS")) return "audio/ogg";
  if (starts("fLaC")) return "audio/flac";
  if (starts("\x1A\x45\xDF\xA3")) return "audio/webm";
  // ftyp is looked for at offset 4, after the file's first four bytes, whatever those hold.
  if (starts("ftyp", 4)) return "audio/mp4";
  return "application/octet-stream";
}

}  // namespace skivra::server::api::meeting
