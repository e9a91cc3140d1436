// The built-in engine's live stream fed in 100 ms pieces, as a client sends
// audio.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "speech/sphinx_engine.hpp"
#include "testing/spoken_set.hpp"
#include "testing/word_errors.hpp"

namespace skivra::server::speech {
namespace {

using testing::SpokenSet;
using testing::word_error_rate;
using testing::words_text;

// 100 ms of samples per feed call, as a client sends them.
constexpr std::size_t kPieceSamples = kSampleRate / 10;

struct Fed {
  std::vector<Word> finished;
  // Sample count fed when each update with provisional words arrived.
  std::vector<std::size_t> provisional_at;
  std::vector<std::size_t> finished_at;
};

// Feeds pcm in kPieceSamples slices, the last possibly shorter; position carries on across calls,
// so offsets keep growing when one stream is fed several clips.
void feed_in_pieces(StreamingSession& session, std::span<const std::int16_t> pcm, Fed& fed,
                    std::size_t& position) {
  for (std::size_t at = 0; at < pcm.size(); at += kPieceSamples) {
    auto update = session.feed(pcm.subspan(at, std::min(kPieceSamples, pcm.size() - at)));
    ASSERT_TRUE(update) << update.error();
    position += std::min(kPieceSamples, pcm.size() - at);
    // Updates that have no provisional list, or an empty one, are not recorded.
    if (update->provisional && !update->provisional->empty())
      fed.provisional_at.push_back(position);
    if (!update->finished.empty()) fed.finished_at.push_back(position);
    fed.finished.insert(fed.finished.end(), update->finished.begin(), update->finished.end());
  }
}

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The spoken clips and a fresh engine are needed by both tests; if either fails to load, the
    // test stops here.
    const auto& set = SpokenSet::shared();
    ASSERT_TRUE(set) << set.error();
    clips_ = &set->clips();
    auto engine = SphinxEngine::create();
    ASSERT_TRUE(engine) << engine.error();
    engine_ = *engine;
  }
  const std::vector<testing::SpokenClip>* clips_ = nullptr;
  std::shared_ptr<SphinxEngine> engine_;
};

TEST_F(StreamingTest, ProvisionalWordsWhileSpeakingAndFinishedWordsAfterThePause) {
  auto session = engine_->open({.language = "en"});
  ASSERT_TRUE(session) << session.error();
  const auto& first = (*clips_)[2];  // the longest sentence, slt
  const auto& second = (*clips_)[6];
  // 1.5 s of zero samples, three times the default end pause of half a second.
  const std::vector<std::int16_t> pause(kSampleRate * 3 / 2);
  Fed fed;
  std::size_t position = 0;
  feed_in_pieces(**session, first.samples, fed, position);
  ASSERT_FALSE(fed.provisional_at.empty()) << "no provisional words while speaking";
  // At least one provisional update must arrive before the whole first clip has been fed.
  EXPECT_LT(fed.provisional_at.front(), first.samples.size());
  EXPECT_TRUE(fed.finished.empty()) << "finished before the speaker paused";

  feed_in_pieces(**session, pause, fed, position);
  ASSERT_FALSE(fed.finished.empty()) << "the pause did not finish the sentence";
  const auto first_words = fed.finished;
  std::printf("first: %s\n", words_text(first_words).c_str());
  EXPECT_LE(word_error_rate(first.text, words_text(first_words)), 0.5);
  // Finished within a second of the end of the audio spoken.
  EXPECT_LE(fed.finished_at.front(), first.samples.size() + kSampleRate);
  for (const Word& word : first_words) {
    // No word may end more than 100 ms past the end of the first clip's audio.
    EXPECT_LE(word.end_ms,
              static_cast<std::int64_t>(first.samples.size()) * 1000 / kSampleRate + 100);
  }

  // The second sentence, cut off without a pause: only finalize ends it.
  feed_in_pieces(**session, second.samples, fed, position);
  // No pause follows the second clip, so feeding it adds no finished words.
  EXPECT_EQ(fed.finished.size(), first_words.size());
  auto rest = (*session)->finalize();
  ASSERT_TRUE(rest) << rest.error();
  std::printf("second: %s\n", words_text(*rest).c_str());
  EXPECT_LE(word_error_rate(second.text, words_text(*rest)), 0.5);
  const std::int64_t second_start_ms =
      static_cast<std::int64_t>(first.samples.size() + pause.size()) * 1000 / kSampleRate;
  ASSERT_FALSE(rest->empty());
  // Allows 300 ms before the clip, the length of the default lead-in.
  EXPECT_GE(rest->front().start_ms, second_start_ms - 300);
  EXPECT_LE(rest->back().end_ms, static_cast<std::int64_t>(position) * 1000 / kSampleRate);

  // The first finalize closed the utterance, so a second one gives no words and no error.
  auto again = (*session)->finalize();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->empty());
}

TEST_F(StreamingTest, ASessionOutlivesItsEngineAndRefusesAudioOnceClosed) {
  auto session = engine_->open({});
  ASSERT_TRUE(session) << session.error();
  // The engine is dropped before any audio arrives, and the session must still decode on its own.
  engine_.reset();
  Fed fed;
  std::size_t position = 0;
  feed_in_pieces(**session, (*clips_)[0].samples, fed, position);
  auto rest = (*session)->finalize();
  ASSERT_TRUE(rest) << rest.error();
  // The clip's words may come partly in finished updates and partly from finalize, so both are
  // joined before scoring.
  EXPECT_LE(word_error_rate((*clips_)[0].text, words_text(fed.finished) + " " + words_text(*rest)),
            0.5);
  (*session)->close();
  (*session)->close();
  const auto fed_after = (*session)->feed((*clips_)[0].samples);
  ASSERT_FALSE(fed_after);
  // The same text as kStreamClosed.
  EXPECT_EQ(fed_after.error(), "the stream is closed");
  const auto finalized_after = (*session)->finalize();
  ASSERT_FALSE(finalized_after);
  EXPECT_EQ(finalized_after.error(), "the stream is closed");
}

}  // namespace
}  // namespace skivra::server::speech
