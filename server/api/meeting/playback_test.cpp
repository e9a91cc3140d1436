/*
 * Round-trip tests for playback addresses and the first-byte table of sniff_media_type. One
 * address is made and verified, then altered one value at a time, and each altered address must be
 * refused.
 */
#include "api/meeting/playback.hpp"

#include <gtest/gtest.h>

namespace skivra::server::api::meeting {
namespace {

constexpr std::int64_t kNow = 1781524800;  // 2026-06-15T12:00:00Z
constexpr std::string_view kSecret = "playback test key";

// The request the router would hand over for `target`.
http::Request request_for(const std::string& target) {
  // Splits the target as a route would: path before the question mark, query after it, and the
  // token as the percent-decoded rest of the path after kPlaybackPrefix.
  http::Request request;
  request.method = "GET";
  request.target = target;
  const auto question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string::npos ? "" : target.substr(question + 1);
  request.path_params = {
      {"token", http::percent_decode(request.path.substr(kPlaybackPrefix.size()), false)}};
  return request;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Replaces only the first occurrence and fails the test when the text is absent, so a case that
  // changed nothing cannot pass as refused.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Playback, AnAddressIsBoundToItsMeetingViewerAndTime) {
  const store::Caller viewer{7, 3};
  const std::string target = playback_target("MeetingToken", viewer, kNow, kSecret);
  auto grant = verify_playback(request_for(target), kSecret, kNow);
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(grant->meeting_token, "MeetingToken");
  EXPECT_EQ(grant->viewer.user_id, 7);
  EXPECT_EQ(grant->viewer.workspace_id, 3);
  // The test allows up to two steps of slack past a day, wider than the one step the rounding in
  // playback_target can add.
  EXPECT_GE(grant->expires_at, kNow + kPlaybackLifetimeSeconds);
  EXPECT_LE(grant->expires_at, kNow + kPlaybackLifetimeSeconds + 2 * kPlaybackStepSeconds);
  // Asked again within the hour, the page gets the same address.
  EXPECT_EQ(playback_target("MeetingToken", viewer, kNow + 3, kSecret), target);

  struct Case {
    std::string name;
    std::string target;
    std::int64_t now;
  };
  // Inserting a 9 after expires= makes a far later expiry that the old signature no longer
  // matches; the expired case uses now equal to expires_at, which is already refused because
  // verification needs now to be strictly earlier.
  const Case refused[] = {
      {"another meeting", replaced(target, "MeetingToken", "OtherMeeting"), kNow},
      {"another viewer", replaced(target, "viewer=7", "viewer=8"), kNow},
      {"another workspace", replaced(target, "workspace=3", "workspace=4"), kNow},
      {"a later expiry", replaced(target, "expires=", "expires=9"), kNow},
      {"no signature", target.substr(0, target.find("&signature=")), kNow},
      {"another key", playback_target("MeetingToken", viewer, kNow, "other key"), kNow},
      {"expired", target, grant->expires_at},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(verify_playback(request_for(c.target), kSecret, c.now)) << c.name;
  }
}

TEST(Playback, MediaTypesComeFromTheFirstBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    std::string_view type;
  };
  // Literals are split where a hex escape is followed by a letter that is itself a hex digit, so
  // the escape ends where intended. The RIFF-with-AVI case and the empty head check the fallback.
  const Case cases[] = {
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wav"},
      {"ID3\x04\x00"s, "audio/mpeg"},
      {"\xFF\xFB\x90\x64"s, "audio/mpeg"},
      {"\xFF\xF1\x50\x80"s, "audio/aac"},
      {"OggS\x00\x02"s, "audio/ogg"},
      {"fLaC\x00\x00"s, "audio/flac"},
      {"\x1A\x45\xDF\xA3\x9F"s, "audio/webm"},
      {"\x00\x00\x00\x20"
       "ftypM4A "s,
       "audio/mp4"},
      {"RIFF\x24\x00\x00\x00"
       "AVI "s,
       "application/octet-stream"},
      {"hello"s, "application/octet-stream"},
      {""s, "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_media_type(c.head), c.type) << c.head;
}

}  // namespace
}  // namespace skivra::server::api::meeting
