// Time of the local analysis engine on long meetings, one core: the fixture
// meetings played again and again up to one and three hours. Prints the
// best of three runs of each part; not run by ctest.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/local_engine.hpp"
#include "analysis/testing/fixture.hpp"

namespace {

using namespace skivra::server::analysis;

constexpr int kRuns = 3;

double best_ms(const std::function<void()>& work) {
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

// The fixture repeated and cut at `minutes`; `pace` above 1 packs its
// sentences closer, as in a meeting where people talk without pauses.
MeetingText meeting_of(const std::string& file, const std::string& language, int minutes,
                       double pace) {
  auto fixture = testing::load_fixture(file);
  for (TimedSentence& s : fixture.sentences) {
    s.start_ms = static_cast<std::int64_t>(static_cast<double>(s.start_ms) / pace);
    s.end_ms = static_cast<std::int64_t>(static_cast<double>(s.end_ms) / pace);
  }
  const std::int64_t length = fixture.sentences.back().end_ms + 5000;
  const int copies = static_cast<int>(minutes * 60'000 / length + 1);
  MeetingText meeting;
  meeting.language = meeting.output_language = language;
  meeting.questions = {{"Budget", "What was said about budget and costs?"}};
  for (TimedSentence& s : testing::repeated(fixture.sentences, copies)) {
    if (s.end_ms > minutes * 60'000LL) break;
    meeting.sentences.push_back(std::move(s));
  }
  return meeting;
}

void measure(const std::string& file, const std::string& language, int minutes, double pace) {
  const MeetingText meeting = meeting_of(file, language, minutes, pace);
  const LocalEngine engine;
  const double title = best_ms([&] { (void)engine.title(meeting); });
  const double overview = best_ms([&] { (void)engine.overview(meeting); });
  const double outline = best_ms([&] { (void)engine.outline(meeting); });
  const double insights = best_ms([&] { (void)engine.insights(meeting); });
  std::printf(
      "%-6s %3d min %5zu sentences: title %7.1f ms  overview %7.1f ms  outline %7.1f ms  "
      "insights %7.1f ms  all %7.1f ms\n",
      language.c_str(), minutes, meeting.sentences.size(), title, overview, outline, insights,
      title + overview + outline + insights);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // The fixtures as written (about 4,400 English words an hour), then
  // twice as dense (about 8,900 words an hour, brisk talk).
  for (double pace : {1.0, 2.0}) {
    for (int minutes : {60, 180}) {
      measure("english_meeting.tsv", "en", minutes, pace);
      measure("chinese_meeting.tsv", "zh-CN", minutes, pace);
    }
  }
  return 0;
}
