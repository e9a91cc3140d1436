// The pipeline from a file to a transcript, with the engines the server's
// options configure: the built-in engine on a spoken sentence, a stand-in
// for the hosted service, refusals and files that are not media.

#include "speech/transcribe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "media/errors.hpp"
#include "speech/configured_engines.hpp"
#include "testing/speech_service.hpp"
#include "testing/spoken.hpp"
#include "testing/word_errors.hpp"

namespace skivra::server::speech {
namespace {

namespace fs = std::filesystem;

// Spoken once into said.wav and said.mp3 for the whole suite.
constexpr const char* kSaid = "the quick brown fox jumps over the lazy dog";
// Spoken in a second voice for the shared-sentence test.
constexpr const char* kSecondVoice = "we will meet again next week to plan the budget";

// Leaving speakers absent asks for a single speaker.
TranscribeRequest in(std::string language,
                     std::optional<speakers::SpeakerRequest> speakers = std::nullopt) {
  return {.language = std::move(language), .speakers = speakers};
}

class TranscribeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A random suffix keeps concurrent test runs out of each other's files.
    folder_ =
        fs::temp_directory_path() / ("skivra-transcribe-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    // A setup failure is stored in setup_error_ instead of aborting, so every test reports it from
    // SetUp.
    if (auto spoken = testing::speak({kSaid}, folder_ / "said.wav"); !spoken) {
      setup_error_ = spoken.error();
      return;
    }
    // Re-encodes the wav as 64 kbit/s MP3, so the tests go through compressed-media decoding.
    if (auto mp3 = testing::convert(folder_ / "said.wav", folder_ / "said.mp3",
                                    {"-c:a", "libmp3lame", "-b:a", "64k"});
        !mp3) {
      setup_error_ = mp3.error();
    }
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  // A failed configuration is recorded as a test failure, but empty Engines are still returned so
  // the test runs on to its own checks.
  static Engines engines(const Options& options = {}) {
    auto made = configured_engines(options);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : Engines{};
  }

  // Joins the sentence texts, each followed by a space, for word error scoring.
  static std::string text_of(const Transcript& transcript) {
    std::string text;
    for (const Sentence& sentence : transcript.sentences) text += sentence.text + " ";
    return text;
  }

  // Static, so the files made once in SetUpTestSuite are shared by every test.
  static inline fs::path folder_;
  static inline std::string setup_error_;
};

TEST_F(TranscribeTest, Mp3OfASpokenSentence) {
  std::vector<int> progress;
  const auto transcript = transcribe_file(folder_ / "said.mp3", in("en-US"), engines(),
                                          [&](int percent) { progress.push_back(percent); });
  ASSERT_TRUE(transcript) << transcript.error();
  const std::string heard = text_of(*transcript);
  std::printf("heard: %s\n", heard.c_str());
  EXPECT_LE(testing::word_error_rate(kSaid, heard), 0.25) << heard;
  EXPECT_EQ(transcript->language, "en-US");
  EXPECT_EQ(transcript->media.container, "mp3");
  EXPECT_EQ(transcript->duration_ms, transcript->media.duration_ms);
  EXPECT_GT(transcript->duration_ms, 1000);
  // Sentences must come in order, must not overlap, and must fit within the media's duration.
  std::int64_t previous_end = 0;
  for (const Sentence& sentence : transcript->sentences) {
    EXPECT_EQ(sentence.speaker_id, "1");
    EXPECT_GE(sentence.start_ms, previous_end);
    EXPECT_LT(sentence.start_ms, sentence.end_ms);
    EXPECT_LE(sentence.end_ms, transcript->duration_ms);
    previous_end = sentence.end_ms;
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  // Sorted with no equal neighbours means each percent is strictly above the one before, as in 0,
  // 10, 90, 100.
  EXPECT_TRUE(std::ranges::is_sorted(progress));
  EXPECT_EQ(std::ranges::adjacent_find(progress), progress.end()) << "repeated percent";
}

TEST_F(TranscribeTest, FailuresKeepTheirReasons) {
  const fs::path not_media = folder_ / "notes.mp3";
  // Plain text under an .mp3 name, so the extension alone cannot make a file media.
  std::ofstream(not_media) << "These are meeting notes, not a recording.\n";
  struct Case {
    fs::path file;
    std::string language;
    std::string reason;
  };
  // The first two languages are refused before decoding; the last two files fail in the media
  // layer. Each reason must come back unchanged.
  const Case cases[] = {
      {folder_ / "said.mp3", "zh", "Chinese is not available on this server"},
      {folder_ / "said.mp3", "zh-CN-yueyu", "Cantonese is not available on this server"},
      {not_media, "en", std::string(media::text::kNotMedia)},
      {folder_ / "missing.mp3", "en", std::string(media::text::kUnreadable)},
  };
  const Engines built_in = engines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string() + " " + c.language);
    int last_progress = -1;
    const auto transcript = transcribe_file(c.file, in(c.language), built_in,
                                            [&](int percent) { last_progress = percent; });
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error(), c.reason);
    // A failed run never reports 100.
    EXPECT_LT(last_progress, 100);
  }
}

TEST_F(TranscribeTest, VoicesThatShareASentenceAreSplitByTheSpeakerAsked) {
  // Two voices with a pause too short to end a sentence between them.
  auto first = testing::speak_pcm16k({kSaid, "slt"}, folder_, "first");
  auto second = testing::speak_pcm16k({kSecondVoice, "rms"}, folder_, "second");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  testing::PcmAudio joined;
  joined.samples = *first;
  // 300 ms of silence at 16 samples per ms is 4800 zero samples.
  joined.samples.resize(joined.samples.size() + 300 * 16);
  // Time of the join in ms, where the second voice starts.
  const auto second_starts_ms = static_cast<std::int64_t>(joined.samples.size() / 16);
  joined.samples.insert(joined.samples.end(), second->begin(), second->end());
  ASSERT_TRUE(testing::write_wav(folder_ / "two.wav", joined));

  const Engines built_in = engines();
  const auto one = transcribe_file(folder_ / "two.wav", in("en"), built_in);
  ASSERT_TRUE(one) << one.error();
  // The premise: one speaker, one sentence across the join.
  ASSERT_EQ(one->sentences.size(), 1U);
  EXPECT_EQ(one->sentences[0].speaker_id, "1");

  const auto two = transcribe_file(folder_ / "two.wav",
                                   in("en", speakers::SpeakerRequest{.count = 2}), built_in);
  ASSERT_TRUE(two) << two.error();
  ASSERT_FALSE(two->sentences.empty());
  EXPECT_EQ(two->sentences.front().speaker_id, "1");
  EXPECT_EQ(two->sentences.back().speaker_id, "2");
  // Each word sits with its own voice: allow one word's width at the join.
  for (const Sentence& sentence : two->sentences) {
    SCOPED_TRACE(sentence.text);
    for (const Word& word : sentence.words) {
      const std::int64_t middle = (word.start_ms + word.end_ms) / 2;
      if (sentence.speaker_id == "1") {
        // Allows 400 ms on either side of the join.
        EXPECT_LT(middle, second_starts_ms + 400);
      } else {
        EXPECT_EQ(sentence.speaker_id, "2");
        EXPECT_GT(middle, second_starts_ms - 400);
      }
    }
  }
}

TEST_F(TranscribeTest, HostedServiceTakesLanguagesTheBuiltInEngineLacks) {
  // A local HTTP service that answers with words at a steady rate.
  testing::StandIn service(testing::words_per_second);
  Options options;
  // The URL and model name direct the configured engines to this service.
  options.speech_url = service.url();
  options.speech_model = "stand-in-model";
  const Engines with_service = engines(options);

  // "auto" lets the service detect the language: no language field.
  for (const std::string language : {"zh-CN", "auto"}) {
    SCOPED_TRACE(language);
    const auto transcript = transcribe_file(folder_ / "said.mp3", in(language), with_service);
    ASSERT_TRUE(transcript) << transcript.error();
    ASSERT_FALSE(transcript->sentences.empty());
    // The word "w0" and the start of 100 ms come from the service's answer, so they show its words
    // reached the transcript.
    EXPECT_EQ(transcript->sentences.front().words.front().text, "w0");
    EXPECT_EQ(transcript->sentences.front().start_ms, 100);
  }
  const auto received = service.received();
  // One request per language in the loop, in that order.
  ASSERT_EQ(received.size(), 2U);
  EXPECT_EQ(received[0].fields.count("language"), 1U);
  // For "zh-CN" only the base language "zh" is sent.
  EXPECT_EQ(received[0].fields.find("language")->second, "zh");
  EXPECT_EQ(received[1].fields.count("language"), 0U);
  // The configured model name is sent in the model field.
  EXPECT_EQ(received[1].fields.find("model")->second, "stand-in-model");
}

TEST_F(TranscribeTest, HostedServiceFailureIsTheJobsReason) {
  testing::StandIn service([](const testing::Received&) {
    // Every request gets a 503 with an error body.
    return testing::Answer{.status = 503, .body = R"({"error":"overloaded"})"};
  });
  Options options;
  options.speech_url = service.url();
  options.speech_model = "stand-in-model";
  // German is refused by the built-in engine, so this run depends on the service.
  const auto transcript = transcribe_file(folder_ / "said.mp3", in("de"), engines(options));
  ASSERT_FALSE(transcript);
  // Only the start of the message is fixed; what follows it is not checked.
  EXPECT_TRUE(transcript.error().starts_with("the speech service answered")) << transcript.error();
}

}  // namespace
}  // namespace skivra::server::speech
