// Transcript export of a 3-hour meeting (5,000 sentences, English and
// Chinese, four named and unnamed speakers) in each format: the time to lay
// it out and write the file (best of three, one core) and the file's size.
// Not run by ctest.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/document.hpp"
#include "export/writers.hpp"

namespace {

using namespace skivra::server;

constexpr int kRuns = 3;
constexpr int kSentences = 5'000;
// 10,800,000 ms.
constexpr std::int64_t kMeetingMs = 3 * 3'600'000;

const char* const kLines[] = {
    "Let's go through the launch checklist before we decide on the date.",
    "我们需要在下周之前确认预算和人员安排。",
    "The customer asked whether the export works offline, and it does.",
    "这个问题我们上次讨论过，结论是先做一个小范围的试点。",
    "Can someone take the action item to update the pricing page?",
    "好的，我来负责，周五之前发给大家。",
    "I think the risk is mostly in the migration, not in the new features.",
};

exports::Document three_hour_meeting() {
  store::Meeting meeting;
  meeting.title = "Quarterly planning 季度规划";
  meeting.created_at = 1781524800;
  meeting.duration_ms = kMeetingMs;
  std::vector<store::Sentence> sentences;
  // 10,800,000 / 5,000 = 2,160 ms per sentence; each one ends 200 ms before the next starts,
  // speakers "1" to "4" take turns, and every third sentence (i % 3 == 0) gets a second line from
  // three places further on, so the text repeats in a cycle of seven.
  const std::int64_t step = kMeetingMs / kSentences;
  for (int i = 0; i < kSentences; ++i) {
    sentences.push_back(
        {i * step, i * step + step - 200, std::to_string(1 + i % 4),
         std::string(kLines[i % 7]) + (i % 3 == 0 ? " " + std::string(kLines[(i + 3) % 7]) : "")});
  }
  // Only speakers "1" and "3" are given names; "2" and "4" have none in the map.
  return exports::build_document(meeting, std::move(sentences), {{"1", "Ann"}, {"3", "王伟"}},
                                 exports::parse_options("timestamp,speaker", "Speaker "));
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // VmHWM is the process's peak resident size in KiB; -1 means the line was not found.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main() {
  // The process id in the folder name keeps concurrent runs apart.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("skivra-export-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const exports::Document document = three_hour_meeting();
  std::printf("3-hour meeting, %zu sentences, best of %d runs\n", document.entries.size(), kRuns);
  std::printf("%-6s %10s %12s\n", "format", "ms", "bytes");
  for (const exports::Format format :
       {exports::Format::txt, exports::Format::srt, exports::Format::docx, exports::Format::pdf}) {
    // Each run overwrites the same file, so the size printed is that of the last run.
    const auto file = folder / ("meeting." + std::string(exports::extension(format)));
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
      const auto start = std::chrono::steady_clock::now();
      // On the first failed write the error is printed and the program exits with 1.
      if (auto written = exports::write_document(document, format, file); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
      }
      // The best is the smallest of the three times, each covering layout and writing the file.
      best = std::min(
          best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    }
    std::printf("%-6s %10.1f %12ju\n", std::string(exports::extension(format)).c_str(), best,
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));
  }
  // The peak covers the whole process, including building the document, not one format.
  std::printf("peak resident memory %ld KiB\n", peak_kib());
  std::filesystem::remove_all(folder);
  return 0;
}
