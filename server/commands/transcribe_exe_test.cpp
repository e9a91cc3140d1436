// `skivra-server transcribe` as a user runs it: a spoken sentence in, a
// transcript out, failures and bad usage told apart by the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>

#include "testing/server_process.hpp"
#include "testing/spoken.hpp"
#include "testing/word_errors.hpp"

namespace skivra::server::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sentence spoken into the test recording. The transcript is scored against it by word error
// rate, not matched exactly.
constexpr const char* kSaid = "please send the report to the whole team before friday";

class TranscribeExeTest : public ::testing::Test {
 protected:
  // The recording is made once for the whole suite, first as WAV and then converted to MP3. A
  // failure is stored instead of asserted, because this static hook cannot fail a test; each SetUp
  // reports it instead.
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() /
              ("skivra-transcribe-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    auto spoken = testing::speak({kSaid, "rms"}, folder_ / "speech.wav");
    if (spoken) spoken = testing::convert(folder_ / "speech.wav", folder_ / "speech.mp3", {});
    if (!spoken) setup_error_ = spoken.error();
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  // Runs the built executable with the suite folder as its working directory and a 120-second
  // limit.
  static testing::CommandResult transcribe(std::vector<std::string> args) {
    args.insert(args.begin(), "transcribe");
    return testing::run_command(SKIVRA_SERVER_BINARY, args, folder_, 120s);
  }

  static inline fs::path folder_;
  static inline std::string setup_error_;
};

TEST_F(TranscribeExeTest, PrintsTheTranscriptOfAnMp3) {
  const auto run = transcribe({(folder_ / "speech.mp3").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto document = nlohmann::json::parse(run.out);
  std::string heard;
  for (const auto& sentence : document["sentences"]) {
    // No --speakers is given, so every sentence must belong to speaker "1".
    EXPECT_EQ(sentence["speaker_id"], "1");
    EXPECT_LT(sentence["start_time"].get<std::int64_t>(), sentence["end_time"].get<std::int64_t>());
    heard += sentence["text"].get<std::string>() + " ";
  }
  std::printf("heard: %s\n", heard.c_str());
  // Allows up to 30% word errors, since the engine's wording may differ a little from what was
  // spoken.
  EXPECT_LE(testing::word_error_rate(kSaid, heard), 0.3) << heard;
  // No --language was asked for, and the transcript reports the requested "auto" as its language.
  EXPECT_EQ(document["language"], "auto");
  EXPECT_GT(document["duration_ms"].get<std::int64_t>(), 2000);
  // Progress on standard error, ending at 100 and not one line per step.
  EXPECT_TRUE(run.err.ends_with("transcribe: 100%\n")) << run.err;
  // ProgressLines prints at most once per tenth, so a run gives at most ten progress lines. The
  // bound leaves room for one more.
  EXPECT_LE(std::ranges::count(run.err, '\n'), 11) << run.err;
}

TEST_F(TranscribeExeTest, SrtIsWellFormed) {
  const auto run = transcribe({"--format", "srt", (folder_ / "speech.mp3").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // One match is one SRT cue: its number, start and end times with a comma before the
  // milliseconds, one speaker line and a blank line.
  const std::regex cue(
      R"((\d+)\n(\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})\nSpeaker 1: [^\n]+\n\n)");
  std::size_t expected_number = 1;
  std::size_t at = 0;
  // Each cue must start exactly where the previous one ended, and cues must be numbered from 1
  // upward. at holds the offset where the next cue must begin.
  for (std::sregex_iterator it(run.out.begin(), run.out.end(), cue), end; it != end; ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), at) << "text between cues";
    EXPECT_EQ((*it)[1].str(), std::to_string(expected_number++));
    at = it->position() + it->length();
  }
  // There must be at least one cue, and the last cue must end exactly at the end of the output.
  EXPECT_GT(expected_number, 1U) << run.out;
  EXPECT_EQ(at, run.out.size()) << "text after the last cue";
}

TEST_F(TranscribeExeTest, FailureAndBadUsageExitStatuses) {
  const fs::path notes = folder_ / "notes.txt";
  std::ofstream(notes) << "not a recording\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // A file that is not a recording and an unavailable language both fail during transcription with
  // status 1. A missing file and an unknown format fail parsing with status 2. Standard error is
  // compared whole, so no progress line may come before the failure message, and standard output
  // must stay empty.
  const Case cases[] = {
      {{notes.string()}, 1, "skivra-server: The file is not an audio or video file\n"},
      {{(folder_ / "speech.mp3").string(), "--language", "zh"},
       1,
       "skivra-server: Chinese is not available on this server\n"},
      {{}, 2, "skivra-server: transcribe needs a FILE (see transcribe --help)\n"},
      {{notes.string(), "--format", "vtt"}, 2, "skivra-server: --format wants json, txt or srt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const auto run = transcribe(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace skivra::server::commands
