// The stream's pieces without a socket: query parameters, PCM conversion,
// message shapes and access tokens.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>

#include "api/listen/messages.hpp"
#include "api/listen/params.hpp"
#include "api/listen/pcm_input.hpp"
#include "api/listen/tokens.hpp"
#include "crypto/secrets.hpp"
#include "store/accounts.hpp"

namespace skivra::server::api::listen {
namespace {

using Json = nlohmann::json;

// ---- Query parameters ----

TEST(StreamParams, DefaultsWhenTheQueryIsEmptyAndUnknownParametersAreIgnored) {
  // Only keys the parser never reads are given, so every field keeps its StreamParams default; an
  // empty endpointing_ms means no pause was requested.
  auto params = parse_stream_params(http::parse_query("numerals=true&smart_format=true&x=y"));
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->sample_rate, 16000);
  EXPECT_EQ(params->channels, 1);
  EXPECT_FALSE(params->interim_results);
  EXPECT_FALSE(params->endpointing_ms);
  EXPECT_EQ(params->language, "multi");
}

TEST(StreamParams, TheFrontEndsQueryIsAccepted) {
  auto params = parse_stream_params(http::parse_query(
      "model=nova-3&language=en&encoding=linear16&sample_rate=48000&channels=2&interim_results="
      "true&diarize=true&numerals=true&punctuate=true&smart_format=true&endpointing=300"));
  ASSERT_TRUE(params) << params.error();
  EXPECT_EQ(params->model, "nova-3");
  EXPECT_EQ(params->language, "en");
  EXPECT_EQ(params->sample_rate, 48000);
  EXPECT_EQ(params->channels, 2);
  EXPECT_TRUE(params->interim_results);
  EXPECT_TRUE(params->diarize);
  EXPECT_TRUE(params->punctuate);
  EXPECT_EQ(params->endpointing_ms, 300);
}

// Each case must fail with exactly its message. 16000.5 and 16k leave text unconsumed, an empty
// value does not parse, 99999999999 overflows int, and 7999 and 48001 sit one step outside the
// inclusive range.
TEST(StreamParams, UnsupportedValuesAreRefusedWithTheirReason) {
  const std::string not_bool = std::string("interim_results ") + kNotTrueOrFalse + "yes";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoding=opus", kOnlyLinear16},
      {"encoding=", kOnlyLinear16},
      {"sample_rate=7999", kBadSampleRate},
      {"sample_rate=48001", kBadSampleRate},
      {"sample_rate=16000.5", kBadSampleRate},
      {"sample_rate=16k", kBadSampleRate},
      {"sample_rate=", kBadSampleRate},
      {"channels=0", kBadChannels},
      {"channels=9", kBadChannels},
      {"channels=-1", kBadChannels},
      {"interim_results=yes", not_bool},
      {"endpointing=5", kBadEndpointing},
      {"endpointing=true", kBadEndpointing},
      {"endpointing=99999999999", kBadEndpointing},
  };
  for (const auto& [query, reason] : cases) {
    auto params = parse_stream_params(http::parse_query(query));
    ASSERT_FALSE(params) << query;
    EXPECT_EQ(params.error(), reason) << query;
  }
  // false is the only non-numeric endpointing value accepted, and it leaves endpointing_ms empty
  // rather than zero.
  auto no_endpointing = parse_stream_params(http::parse_query("endpointing=false"));
  ASSERT_TRUE(no_endpointing);
  EXPECT_FALSE(no_endpointing->endpointing_ms);
}

// ---- PCM conversion ----

std::vector<std::byte> little_endian(const std::vector<std::int16_t>& samples) {
  std::vector<std::byte> bytes;
  for (const std::int16_t sample : samples) {
    // Going through uint16_t keeps the two's complement bits of negative samples; the low byte is
    // pushed before the high one.
    const auto bits = static_cast<std::uint16_t>(sample);
    bytes.push_back(static_cast<std::byte>(bits & 0xff));
    bytes.push_back(static_cast<std::byte>(bits >> 8));
  }
  return bytes;
}

// Builds interleaved frames of a sine of amplitude 10000, repeating each frame's value once per
// channel. The frame count truncates rate times seconds, so 48000 Hz for 1.0 s in stereo gives
// 48000 frames and 96000 samples.
std::vector<std::int16_t> tone(int rate, double hertz, double seconds, int channels = 1) {
  std::vector<std::int16_t> samples;
  const int frames = static_cast<int>(rate * seconds);
  for (int i = 0; i < frames; ++i) {
    const double value = 10000 * std::sin(2 * std::numbers::pi * hertz * i / rate);
    for (int c = 0; c < channels; ++c) samples.push_back(static_cast<std::int16_t>(value));
  }
  return samples;
}

// Feeds one PcmInput consecutive slices of 1 to 997 bytes, the last clipped to what remains, and
// concatenates each call's output. The result can match a single whole call only if the input
// carries partial samples and frames between calls.
std::vector<std::int16_t> take_in_pieces(PcmInput& input, const std::vector<std::byte>& bytes,
                                         std::mt19937& random) {
  std::vector<std::int16_t> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Odd sizes cut samples and frames in half.
    const std::size_t size = std::min<std::size_t>(1 + random() % 997, bytes.size() - at);
    const auto piece = input.take(std::span(bytes).subspan(at, size));
    out.insert(out.end(), piece.begin(), piece.end());
    at += size;
  }
  return out;
}

// Upward crossings of zero per second: the tone's frequency.
double frequency(const std::vector<std::int16_t>& samples, int rate) {
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
  }
  // Dividing by the sample count and multiplying by the rate gives crossings per second. For
  // example, a 440 Hz tone over 2 s at 16000 Hz has about 880 upward crossings in 32000 samples,
  // and 880 × 16000 / 32000 = 440.
  return crossings * static_cast<double>(rate) / static_cast<double>(samples.size());
}

TEST(PcmInput, PiecesCutAnywhereGiveTheSameSamplesAsTheWhole) {
  // The seed fixes the cut points, so every run slices the same way; the cases mix one, two and
  // three channels with rates above, at and below 16000.
  std::mt19937 random(7);
  for (const auto& [rate, channels] :
       {std::pair{16000, 1}, std::pair{48000, 2}, std::pair{44100, 1}, std::pair{8000, 3}}) {
    const auto bytes = little_endian(tone(rate, 440, 1.0, channels));
    PcmInput whole(rate, channels);
    PcmInput pieces(rate, channels);
    const auto expected = whole.take(bytes);
    EXPECT_EQ(take_in_pieces(pieces, bytes, random), expected) << rate << " Hz, " << channels;
  }
}

TEST(PcmInput, ConvertsRateAndKeepsPitchAndLength) {
  for (const int rate : {8000, 22050, 44100, 48000}) {
    PcmInput input(rate, 1);
    const auto out = input.take(little_endian(tone(rate, 440, 2.0)));
    // Two seconds of input at any rate must come out as about 32000 samples, that is two seconds
    // at 16000 Hz, within two samples either way.
    EXPECT_NEAR(static_cast<double>(out.size()), 32000, 2) << rate;
    // The pitch measured at 16000 Hz must stay within 2 Hz of 440, so resampling must not shift
    // the frequency.
    EXPECT_NEAR(frequency(out, 16000), 440, 2) << rate;
  }
}

TEST(PcmInput, MixesChannelsAndReadsLittleEndian) {
  PcmInput input(16000, 2);
  // Left 1000 and right 3000 mix to 2000; 0x0102 little-endian is 258.
  const std::vector<std::byte> bytes = {std::byte{0xe8}, std::byte{0x03}, std::byte{0xb8},
                                        std::byte{0x0b}, std::byte{0x02}, std::byte{0x01},
                                        std::byte{0x02}, std::byte{0x01}, std::byte{0x00},
                                        std::byte{0x80}, std::byte{0x00}, std::byte{0x80}};
  // Twelve bytes make exactly three two-channel frames, so this call leaves nothing pending for
  // the calls after it.
  EXPECT_EQ(input.take(bytes), (std::vector<std::int16_t>{2000, 258, -32768}));
  // Half a frame waits for the rest.
  EXPECT_TRUE(input.take(std::span(bytes).first(3)).empty());
  // The single byte completes the frame begun by the three before it, and only then is that
  // frame's sample returned.
  EXPECT_EQ(input.take(std::span(bytes).subspan(3, 1)), (std::vector<std::int16_t>{2000}));
}

// ---- Messages ----

TEST(StreamMessages, ControlsAreRecognisedAndEverythingElseIsUnknown) {
  // The type string must match exactly, case included. A non-string type, an array, bare text and
  // empty input all give unknown, while extra fields beside a known type are ignored.
  const std::vector<std::pair<std::string, Control>> cases = {
      {R"({"type":"KeepAlive"})", Control::keep_alive},
      {R"({"type":"Finalize"})", Control::finalize},
      {R"({"type": "CloseStream", "extra": 1})", Control::close_stream},
      {R"({"type":"closestream"})", Control::unknown},
      {R"({"type":1})", Control::unknown},
      {R"(["KeepAlive"])", Control::unknown},
      {"KeepAlive", Control::unknown},
      {"", Control::unknown},
  };
  for (const auto& [text, control] : cases) EXPECT_EQ(parse_control(text), control) << text;
}

TEST(StreamMessages, ResultsCarryWindowWordsAndPresentation) {
  // The alternative's confidence is the mean of the word confidences: (0.75 + 0.25) / 2 = 0.5. All
  // times become seconds, so the 1000 to 3000 ms window gives start 1.0 and duration 2.0.
  const std::vector<speech::Word> words = {{"hello", 1500, 1900, 0.75F},
                                           {"world", 2000, 2450, 0.25F}};
  const Json results =
      Json::parse(results_message(words, {.start_ms = 1000, .end_ms = 3000, .is_final = true},
                                  {.punctuate = true, .diarize = true, .channels = 1}));
  EXPECT_EQ(results["type"], "Results");
  EXPECT_EQ(results["is_final"], true);
  EXPECT_DOUBLE_EQ(results["start"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(results["duration"].get<double>(), 2.0);
  const Json& alternative = results["channel"]["alternatives"][0];
  // With punctuate on and a final window, the first word is capitalised and the last gets a full
  // stop; diarize puts speaker 0 on each word.
  EXPECT_EQ(alternative["transcript"], "Hello world.");
  EXPECT_DOUBLE_EQ(alternative["confidence"].get<double>(), 0.5);
  ASSERT_EQ(alternative["words"].size(), 2U);
  const Json& second = alternative["words"][1];
  EXPECT_EQ(second["word"], "world");
  EXPECT_EQ(second["punctuated_word"], "world.");
  EXPECT_DOUBLE_EQ(second["start"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(second["end"].get<double>(), 2.45);
  EXPECT_EQ(second["speaker"], 0);

  // Provisional words get no full stop; without the options, no
  // punctuated form and no speaker.
  const Json interim =
      Json::parse(results_message(words, {.start_ms = 1000, .end_ms = 2500}, {.punctuate = true}));
  EXPECT_EQ(interim["is_final"], false);
  EXPECT_EQ(interim["channel"]["alternatives"][0]["transcript"], "Hello world");
  const Json plain = Json::parse(results_message(words, {.end_ms = 2500}, {}));
  const Json& plain_word = plain["channel"]["alternatives"][0]["words"][0];
  EXPECT_FALSE(plain_word.contains("punctuated_word"));
  EXPECT_FALSE(plain_word.contains("speaker"));
  EXPECT_EQ(plain["channel"]["alternatives"][0]["transcript"], "hello world");
}

TEST(StreamMessages, EmptyResultsAndMetadataAreWellFormed) {
  // With no words the transcript is empty and confidence stays 0, while from_finalize is copied
  // from the window.
  const Json empty = Json::parse(
      results_message({}, {.start_ms = 0, .end_ms = 0, .is_final = true, .from_finalize = true},
                      {.punctuate = true}));
  EXPECT_EQ(empty["channel"]["alternatives"][0]["transcript"], "");
  EXPECT_TRUE(empty["channel"]["alternatives"][0]["words"].empty());
  EXPECT_EQ(empty["from_finalize"], true);
  const Json metadata = Json::parse(metadata_message(
      {.request_id = "r1", .created = "2026-12-14T09:00:00Z", .audio_ms = 12340, .channels = 2}));
  EXPECT_EQ(metadata["type"], "Metadata");
  EXPECT_EQ(metadata["request_id"], "r1");
  EXPECT_DOUBLE_EQ(metadata["duration"].get<double>(), 12.34);
  EXPECT_EQ(metadata["channels"], 2);
}

// ---- Access tokens ----

class TokensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture stops at once if crypto::init fails; a random suffix on the directory keeps
    // separate runs from sharing a database.
    ASSERT_TRUE(crypto::init());
    dir_ = std::filesystem::temp_directory_path() /
           ("skivra-listen-tokens-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
    auto opened = store::Database::open(dir_ / "test.db", 2);
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
    // The account is created at now_ms_ in seconds, and its id and default workspace are what the
    // tests issue tokens for.
    auto user = store::Accounts(*db_).find_or_create({"ann@example.com", "Ann", std::nullopt},
                                                     now_ms_ / 1000);
    ASSERT_TRUE(user) << user.error();
    user_ = *user;
    // The clock lambda reads now_ms_ through this, so a test moves time for the Tokens object just
    // by adding to the field.
    tokens_.emplace(*db_, [this] { return now_ms_; });
  }
  void TearDown() override {
    // The Tokens object built on *db_ is dropped before the database is closed, and the files are
    // removed last.
    tokens_.reset();
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<store::Database> db_;
  store::User user_;
  std::int64_t now_ms_ = 1781524800000;
  // Kept in an optional so a test can destroy it before the database without waiting for TearDown.
  std::optional<Tokens> tokens_;
};

TEST_F(TokensTest, AnIssuedTokenGrantsItsSessionUntilItExpires) {
  auto token =
      tokens_->issue("meeting-1", user_.id, user_.default_workspace_id, std::chrono::seconds(600));
  ASSERT_TRUE(token) << token.error();
  auto grant = tokens_->check(*token);
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(grant->meeting_token, "meeting-1");
  EXPECT_EQ(grant->user_id, user_.id);
  EXPECT_EQ(grant->workspace_id, user_.default_workspace_id);

  // After 599 of the 600 seconds the token still passes; at exactly 600 seconds it is refused as
  // expired, so the end of the lifetime is excluded.
  now_ms_ += 599'000;
  EXPECT_TRUE(tokens_->check(*token));
  now_ms_ += 1'000;
  auto expired = tokens_->check(*token);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), kTokenExpired);
}

TEST_F(TokensTest, UnknownAlteredAndEmptyTokensAreRefused) {
  auto token = tokens_->issue("meeting-1", user_.id, user_.default_workspace_id);
  ASSERT_TRUE(token) << token.error();
  std::string altered = *token;
  // Changing only the last character, to B if it was A and to A otherwise, makes a near miss that
  // must still be unknown.
  altered.back() = altered.back() == 'A' ? 'B' : 'A';
  // Only the empty string is refused as missing; anything matching no issued token is unknown,
  // including a real token with a character appended.
  for (const auto& [offered, refusal] :
       {std::pair{altered, kTokenUnknown}, std::pair{std::string("nonsense"), kTokenUnknown},
        std::pair{*token + "x", kTokenUnknown}, std::pair{std::string(), kTokenMissing}}) {
    auto checked = tokens_->check(offered);
    ASSERT_FALSE(checked) << offered;
    EXPECT_EQ(checked.error(), refusal) << offered;
  }
}

TEST_F(TokensTest, TokensAreUniqueAndNeverStoredInTheClear) {
  auto first = tokens_->issue("meeting-1", user_.id, user_.default_workspace_id);
  auto second = tokens_->issue("meeting-1", user_.id, user_.default_workspace_id);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_GE(first->size(), 40U);
  // The Tokens object goes before the database it was built on, in the same order TearDown uses.
  tokens_.reset();
  db_.reset();  // closes the database, so everything is in the files
  std::string stored;
  // Every file in the directory is read raw. Finding meeting-1 shows the rows reached disk, so
  // finding neither token string shows the tokens were stored in some other form.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::ifstream in(entry.path(), std::ios::binary);
    stored.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(stored.find("meeting-1"), std::string::npos) << "the rows were not written";
  EXPECT_EQ(stored.find(*first), std::string::npos);
  EXPECT_EQ(stored.find(*second), std::string::npos);
}

}  // namespace
}  // namespace skivra::server::api::listen
