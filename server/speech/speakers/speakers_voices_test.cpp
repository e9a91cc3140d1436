// Two flite voices taking turns, made at test time; the known placement of
// each sentence is the reference for the diarization error.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include "speech/speakers/speakers.hpp"
#include "testing/spoken.hpp"

namespace skivra::server::speech::speakers {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPauseMs = 300;

struct Conversation {
  std::vector<std::int16_t> pcm;
  std::vector<TimeSpan> sentences;
  std::vector<int> truth;  // 1 or 2 per sentence
};

struct Turn {
  const char* voice;
  const char* text;
};

constexpr Turn kTurns[] = {
    {"slt", "The morning meeting starts at nine and ends before lunch."},
    {"rms", "I will bring the quarterly numbers and the new budget plan."},
    {"slt", "Please send the slides to everyone on the team by Friday."},
    {"rms", "We should also talk about hiring two more engineers this year."},
    {"slt", "That sounds good, let us put it on the agenda for next week."},
    {"rms", "The customer asked for a demonstration of the latest release."},
    {"slt", "I can prepare the demonstration if someone books the room."},
    {"rms", "Thanks, I will book the large room on the second floor."},
};

void append(Conversation& conversation, const std::vector<std::int16_t>& speech, int speaker) {
  const auto start = static_cast<std::int64_t>(conversation.pcm.size()) / 16;
  conversation.pcm.insert(conversation.pcm.end(), speech.begin(), speech.end());
  const auto end = static_cast<std::int64_t>(conversation.pcm.size()) / 16;
  conversation.sentences.push_back({start, end});
  conversation.truth.push_back(speaker);
  conversation.pcm.insert(conversation.pcm.end(), kPauseMs * 16, 0);
}

class VoicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ =
        fs::temp_directory_path() / ("skivra-speakers-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    for (std::size_t i = 0; i < std::size(kTurns); ++i) {
      auto speech = testing::speak_pcm16k({kTurns[i].text, kTurns[i].voice}, folder_,
                                          "turn" + std::to_string(i));
      ASSERT_TRUE(speech) << speech.error();
      append(two_voices_, *speech, std::string_view(kTurns[i].voice) == "slt" ? 1 : 2);
      if (std::string_view(kTurns[i].voice) == "slt") append(one_voice_, *speech, 1);
    }
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  static inline fs::path folder_;
  static inline Conversation two_voices_;
  static inline Conversation one_voice_;
};

// Cuts every sentence into pieces of about a word's length, as the
// recogniser's words would arrive.
Conversation as_words(const Conversation& conversation) {
  Conversation words;
  words.pcm = conversation.pcm;
  for (std::size_t i = 0; i < conversation.sentences.size(); ++i) {
    const auto [start, end] = conversation.sentences[i];
    for (std::int64_t at = start; at < end; at += 400) {
      words.sentences.push_back({at, std::min(end, at + 400)});
      words.truth.push_back(conversation.truth[i]);
    }
  }
  return words;
}

// Time-weighted share of speech given to the wrong speaker under the best
// one-to-one mapping of found speakers to true ones. Segments are given, so
// there is no missed or false speech: the error is all confusion.
double diarization_error(const Conversation& conversation, const std::vector<int>& found) {
  std::map<std::pair<int, int>, std::int64_t> overlap;  // (found, true) → ms
  std::int64_t total = 0;
  int most_found = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto duration = conversation.sentences[i].end_ms - conversation.sentences[i].start_ms;
    overlap[{found[i], conversation.truth[i]}] += duration;
    total += duration;
    most_found = std::max(most_found, found[i]);
  }
  // Every assignment of the two true speakers to distinct found ones.
  std::int64_t best = 0;
  for (int a = 1; a <= most_found; ++a) {
    best = std::max(best, overlap[{a, 1}]);
    for (int b = 1; b <= most_found; ++b) {
      if (a != b) best = std::max(best, overlap[{a, 1}] + overlap[{b, 2}]);
    }
  }
  return 1.0 - static_cast<double>(best) / static_cast<double>(total);
}

TEST_F(VoicesTest, TwoVoicesAreSeparated) {
  const struct {
    const char* name;
    Conversation conversation;
    int count;
    double bound;  // measured figures are printed; bounds leave margin
  } cases[] = {
      {"sentences, auto", two_voices_, 0, 0.10},
      {"sentences, two asked", two_voices_, 2, 0.10},
      {"word-sized pieces, auto", as_words(two_voices_), 0, 0.20},
      {"word-sized pieces, two asked", as_words(two_voices_), 2, 0.20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found =
        assign_speakers(c.conversation.pcm, c.conversation.sentences, {.count = c.count});
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), c.conversation.sentences.size());
    const double error = diarization_error(c.conversation, *found);
    std::printf("diarization error, %s: %.1f%% (%d speakers found)\n", c.name, 100.0 * error,
                *std::ranges::max_element(*found));
    EXPECT_LE(error, c.bound);
    EXPECT_EQ(found->front(), 1);
    if (c.count == 2) {
      EXPECT_EQ(*std::ranges::max_element(*found), 2);
    }
  }
}

TEST_F(VoicesTest, OneVoiceIsOneSpeaker) {
  for (const auto& conversation : {one_voice_, as_words(one_voice_)}) {
    const auto found = assign_speakers(conversation.pcm, conversation.sentences, {});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, std::vector<int>(conversation.sentences.size(), 1));
  }
}

TEST_F(VoicesTest, CountsAreHonoured) {
  const auto& c = two_voices_;
  EXPECT_EQ(assign_speakers(c.pcm, c.sentences, {.count = 1}).value(),
            std::vector<int>(c.sentences.size(), 1));
  // More voices asked for than there are segments: one per segment, numbered
  // in order of appearance.
  std::vector<int> each(c.sentences.size());
  std::iota(each.begin(), each.end(), 1);
  EXPECT_EQ(assign_speakers(c.pcm, c.sentences, {.count = 50}).value(), each);
  const auto three = assign_speakers(c.pcm, c.sentences, {.count = 3}).value();
  EXPECT_EQ(*std::ranges::max_element(three), 3);
}

TEST_F(VoicesTest, VoiceChangeInsideOneSegment) {
  const auto& c = two_voices_;
  // The first two turns as one span: one change, in the pause between them.
  const TimeSpan both = {c.sentences[0].start_ms, c.sentences[1].end_ms};
  const auto changes = find_voice_changes(c.pcm, both);
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_GE(changes[0], c.sentences[0].end_ms - 300);
  EXPECT_LE(changes[0], c.sentences[1].start_ms + 300);
  // One voice across two of its sentences: no change.
  const TimeSpan same = {one_voice_.sentences[0].start_ms, one_voice_.sentences[1].end_ms};
  EXPECT_TRUE(find_voice_changes(one_voice_.pcm, same).empty());
}

}  // namespace
}  // namespace skivra::server::speech::speakers
