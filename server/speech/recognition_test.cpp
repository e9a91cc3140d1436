// The built-in engine on spoken fixtures: accuracy on several voices, times
// that fit the audio, and long audio decoded in pieces on the pool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "speech/engine.hpp"
#include "speech/sentences.hpp"
#include "speech/sphinx_engine.hpp"
#include "testing/spoken_set.hpp"
#include "testing/word_errors.hpp"

namespace skivra::server::speech {
namespace {

using testing::SpokenClip;
using testing::SpokenSet;
using testing::word_error_rate;
using testing::words_text;

// Measured 0.027 on the clips and 0.034 on them joined (four voices, five
// sentences each); the bound leaves a wide margin.
constexpr double kWordErrorBound = 0.15;

// Settings that differ from the defaults only in worker count: one worker for the clip test, two
// so the long audio is shared over the pool.
SphinxSettings on_workers(unsigned workers) {
  SphinxSettings settings;
  settings.workers = workers;
  return settings;
}

class RecognitionTest : public ::testing::Test {
 protected:
  // SpokenSet::shared() returns a result; when it holds no set, the test stops here with its error
  // before fixtures_ is ever used.
  void SetUp() override {
    const auto& set = SpokenSet::shared();
    ASSERT_TRUE(set) << set.error();
    fixtures_ = &*set;
  }
  const SpokenSet* fixtures_ = nullptr;
};

TEST_F(RecognitionTest, RecognisesSeveralVoicesWithinTheMeasuredWordErrorRate) {
  auto engine = SphinxEngine::create(on_workers(1));
  ASSERT_TRUE(engine) << engine.error();
  std::string said;
  std::string heard;
  std::vector<float> confidences;
  for (const SpokenClip& clip : fixtures_->clips()) {
    // Each clip is recognised alone, then the said and heard texts are concatenated so the overall
    // rate weighs every word equally instead of averaging per-clip rates.
    auto words = (*engine)->recognize(clip.samples, {.language = "en-US"}, {});
    ASSERT_TRUE(words) << words.error();
    const std::string text = words_text(*words);
    std::printf("%-6s %.2f  %s\n", clip.voice.c_str(), word_error_rate(clip.text, text),
                text.c_str());
    said += clip.text + " ";
    heard += text + " ";
    for (const Word& word : *words) {
      EXPECT_GE(word.confidence, 0.0F);
      EXPECT_LE(word.confidence, 1.0F);
      // No recognised word may contain '<', '[' or '('.
      EXPECT_EQ(word.text.find_first_of("<[("), std::string::npos) << word.text;
      confidences.push_back(word.confidence);
    }
  }
  const double rate = word_error_rate(said, heard);
  std::printf("word error rate over all voices: %.3f\n", rate);
  // Sorted so the front is the lowest, the back the highest and index size/2 the median; with 20
  // words that is element 10.
  std::ranges::sort(confidences);
  ASSERT_FALSE(confidences.empty());
  std::printf("confidence: lowest %.3f, median %.3f, highest %.3f\n", confidences.front(),
              confidences[confidences.size() / 2], confidences.back());
  // Posteriors, not a constant: measured lowest 0.054, median 0.987.
  EXPECT_LT(confidences.front(), 0.5F);
  // Together with the check above, this fails when every word gets the same confidence, whatever
  // that value is.
  EXPECT_GT(confidences[confidences.size() / 2], 0.5F);
  EXPECT_LE(rate, kWordErrorBound);
}

// Sentences built from the words must be in time order, each with positive duration, inside the
// audio and all on speaker 1, because no speakers are given.
void expect_sentences_fit(const std::vector<Word>& words, std::size_t samples) {
  const auto sentences = make_sentences(words);
  ASSERT_FALSE(sentences.empty());
  // N samples last N*1000/kSampleRate ms; multiplying before dividing keeps whole-millisecond
  // precision, and the int64 cast keeps the product from overflowing.
  const std::int64_t length_ms = static_cast<std::int64_t>(samples) * 1000 / kSampleRate;
  std::int64_t previous_end = 0;
  for (const Sentence& sentence : sentences) {
    EXPECT_GE(sentence.start_ms, previous_end) << sentence.text;
    EXPECT_LT(sentence.start_ms, sentence.end_ms) << sentence.text;
    EXPECT_LE(sentence.end_ms, length_ms) << sentence.text;
    EXPECT_EQ(sentence.speaker_id, "1");
    previous_end = sentence.end_ms;
  }
}

// The pooled run must give exactly what decoding the planned pieces one after another on a single
// decoder gives, so sharing the work over workers changes nothing in the output.
TEST_F(RecognitionTest, LongAudioDecodesOnThePoolAsItsPiecesDoOneByOne) {
  const auto& audio = fixtures_->joined();
  auto pooled = SphinxEngine::create(on_workers(2));
  ASSERT_TRUE(pooled) << pooled.error();
  // The reference decoder, opened with whole-utterance normalisation, decodes each piece on its
  // own.
  auto single = SphinxDecoder::open(kDebianEnglishModel, Normalisation::whole_utterance);
  ASSERT_TRUE(single) << single.error();

  std::vector<int> percents;
  // Progress arrives as percentages; the checks below require it to start at 0, end at 100 and
  // never go back.
  auto run = (*pooled)->run(audio.samples, [&](int percent) { percents.push_back(percent); });
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->workers, 2U);
  // plan_pieces is called again here to get the piece boundaries; the count check ties them to the
  // run, and more than two pieces ensures both workers had work.
  const auto pieces = plan_pieces(audio.samples);
  ASSERT_EQ(run->pieces, pieces.size());
  ASSERT_GT(pieces.size(), 2U);
  for (const Piece& piece : pieces) EXPECT_LE(piece.end - piece.begin, PieceLimits{}.max_samples);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::ranges::is_sorted(percents));

  std::vector<Word> one_by_one;
  for (const Piece& piece : pieces) {
    // Each piece is decoded with its start in ms as offset, so its word times are on the whole
    // audio's clock like the pooled words.
    auto words =
        (*single)->decode(std::span(audio.samples).subspan(piece.begin, piece.end - piece.begin),
                          static_cast<std::int64_t>(piece.begin) * 1000 / kSampleRate);
    ASSERT_TRUE(words) << words.error();
    one_by_one.insert(one_by_one.end(), words->begin(), words->end());
  }
  // Same words in the same order with identical times: the pool must neither reorder pieces nor
  // shift their offsets.
  ASSERT_EQ(run->words.size(), one_by_one.size());
  for (std::size_t i = 0; i < one_by_one.size(); ++i) {
    EXPECT_EQ(run->words[i].text, one_by_one[i].text) << i;
    EXPECT_EQ(run->words[i].start_ms, one_by_one[i].start_ms) << i;
    EXPECT_EQ(run->words[i].end_ms, one_by_one[i].end_ms) << i;
  }

  // Every word lands on the clip that was spoken there.
  for (const Word& word : run->words) {
    // The word's midpoint, not its edges, must fall in a clip's span, so a word whose edge spills
    // slightly past a clip still passes.
    const std::int64_t middle = (word.start_ms + word.end_ms) / 2;
    EXPECT_TRUE(std::ranges::any_of(
        audio.spans_ms,
        [&](const auto& span) { return middle >= span.first && middle <= span.second; }))
        << word.text << " at " << middle;
  }
  expect_sentences_fit(run->words, audio.samples.size());
  const double rate = word_error_rate(fixtures_->all_text(), words_text(run->words));
  std::printf("word error rate of the long audio: %.3f over %zu pieces\n", rate, pieces.size());
  EXPECT_LE(rate, kWordErrorBound);
}

// Turns a result into its error text, or "(no error)", so an unexpected success shows up as a
// plain mismatch in EXPECT_EQ.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? "(no error)" : result.error();
}

TEST(EnginesTest, ALanguageNoEngineCanDoIsRefusedWithItsName) {
  auto engine = SphinxEngine::create();
  ASSERT_TRUE(engine) << engine.error();
  Engines engines;
  engines.add_batch(*engine);
  engines.add_streaming(*engine);
  // Every spelling of English and every value that lets the engine choose must find an engine, for
  // batch and for streaming.
  for (const char* language : {"en", "en-US", "EN-gb", "auto", "multi", ""}) {
    EXPECT_TRUE(engines.batch_for(language)) << language;
    EXPECT_TRUE(engines.streaming_for(language)) << language;
  }
  const struct {
    const char* language;
    const char* error;
  } refused[] = {
      {"zh-CN", "Chinese is not available on this server"},
      {"zh-CN+en", "Chinese is not available on this server"},
      {"zh-CN-yueyu", "Cantonese is not available on this server"},
      {"de", "German is not available on this server"},
      {"nb", "Norwegian is not available on this server"},
      {"xx-YY", "xx-YY is not available on this server"},
  };
  // The same refusal text must come from the engine set and from the engine itself, batch and
  // streaming alike; 1600 samples of silence are enough input to reach the language check.
  for (const auto& row : refused) {
    EXPECT_EQ(error_of(engines.batch_for(row.language)), row.error);
    EXPECT_EQ(error_of(engines.streaming_for(row.language)), row.error);
    const std::vector<std::int16_t> silence(1600);
    EXPECT_EQ(error_of((*engine)->recognize(silence, {.language = row.language}, {})), row.error);
    EXPECT_EQ(error_of((*engine)->open({.language = row.language})), row.error);
  }
  // An empty engine set refuses even English, with the same wording.
  Engines none;
  EXPECT_EQ(error_of(none.batch_for("en")), "English is not available on this server");
}

// Loading from a path with no model must make create() return an error naming that path instead of
// an engine.
TEST(EnginesTest, AMissingModelIsAnErrorNotACrash) {
  SphinxSettings settings;
  settings.model = "/nonexistent/model";
  auto engine = SphinxEngine::create(settings);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "the speech model could not be loaded from /nonexistent/model");
}

}  // namespace
}  // namespace skivra::server::speech
