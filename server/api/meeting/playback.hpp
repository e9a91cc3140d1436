#pragma once
// Playback addresses of a meeting's recording. A media element cannot send
// the session header, so the address itself carries who may play it: the
// meeting, the viewer and the workspace they saw it in, and an expiry,
// signed with the server's playback key. Serving it checks the signature and
// then the viewer's access again, so a meeting that stops being shared stops
// playing at once.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/services.hpp"
#include "http/message.hpp"
#include "store/media_store.hpp"
#include "store/meetings.hpp"

namespace skivra::server::api::meeting {

inline constexpr std::string_view kPlaybackPrefix = "/api/audio/media/";
// An address lasts at least a day: the page asks for it once and keeps it
// while it is open. It changes once an hour, so the polled record keeps
// giving the player the same address.
inline constexpr std::int64_t kPlaybackLifetimeSeconds = 24 * 3600;
inline constexpr std::int64_t kPlaybackStepSeconds = 3600;

struct PlaybackGrant {
  std::string meeting_token;
  store::Caller viewer;
  std::int64_t expires_at = 0;  // epoch seconds
};

// Path and query of the playback address for `viewer` at `now`.
std::string playback_target(std::string_view meeting_token, const store::Caller& viewer,
                            std::int64_t now, std::string_view secret);

// The grant a playback request carries ({token} path parameter and query),
// when the signature matches and it has not expired.
std::expected<PlaybackGrant, std::string_view> verify_playback(const http::Request& request,
                                                               std::string_view secret,
                                                               std::int64_t now);

// GET/HEAD of a playback address: the recording, or the requested byte
// range of it, read from storage as it is sent. 403 for an address that is
// forged, expired or whose viewer may no longer see the meeting; 404 when
// the meeting has no recording; 416 for a range past the end.
// `visible` opens the meeting for a viewer (none for a public meeting's
// outside reader), as the record call does.
using Visibility = std::function<store::Result<store::MeetingAccess>(
    const std::optional<store::Caller>& viewer, std::string_view token)>;
http::Response play(Services& services, const store::MediaStore& media, std::string_view secret,
                    const http::Request& request, const Visibility& visible);

// The media type of a recording from its first bytes (wav, mp3, ogg, flac,
// webm, mp4/m4a); application/octet-stream when it is none of them.
std::string_view sniff_media_type(std::string_view head);

}  // namespace skivra::server::api::meeting
