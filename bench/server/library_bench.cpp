// Meeting library store: a 3-hour transcript written and read, full-text
// queries over 1,000 one-hour meetings, and the home feed of a workspace with
// 10,000 meetings and folder lists with 50,000. Single-threaded; prints
// p50/p99. Not part of the tests.
//
//   library_bench [DIR [PART...]]   (a temporary folder under DIR, default
//   /tmp; parts: transcripts, feed, folders, search; default all)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/secrets.hpp"
#include "seed/dialogue.hpp"
#include "store/accounts.hpp"
#include "store/database.hpp"
#include "store/folders.hpp"
#include "store/meetings.hpp"

namespace {

using namespace skivra::server;
using Clock = std::chrono::steady_clock;

// Fixed clock value passed as the creation and update time of every record, so runs are
// repeatable; search and feed add `i` or `i * 60` to it so that meetings get distinct, increasing
// times.
constexpr std::int64_t kNow = 1781524800;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `work` `runs` times and prints p50 and p99 in milliseconds.
void measure(const char* name, int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(ms_since(start));
  }
  // Sorted ascending, so the quantile is the entry at index floor(q × runs), clamped to the last
  // one: with 10 runs p50 is index 5 and p99 is index 9, the slowest run; with 50 runs p99 is
  // index 49.
  std::ranges::sort(times);
  const auto at = [&](double q) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
  };
  std::printf("%-48s runs %4d  p50 %9.3f ms  p99 %9.3f ms\n", name, runs, at(0.5), at(0.99));
}

// Unwraps a store result or prints its error and ends the process with status 1, so any failed
// store call stops the whole bench at that point, before main removes the temporary folder.
template <class T>
T must(store::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "failed: %s\n", result.error().c_str());
    std::exit(1);
  }
  return std::move(*result);
}
// Same rule for results that carry no value.
void must(store::Result<void> result) {
  if (!result) {
    std::fprintf(stderr, "failed: %s\n", result.error().c_str());
    std::exit(1);
  }
}

// `seconds` of talk from the seed's dialogue lines, about 3 s a sentence.
std::vector<store::Sentence> talk(std::int64_t seconds, std::mt19937& random) {
  const auto lines = seed::english_lines();
  std::vector<store::Sentence> sentences;
  // One sentence starts every 3000 ms and lasts 2800 ms, so 3 hours (10,800 s) gives 3,600
  // sentences and one hour gives 1,200; each takes two draws from `random`, first the speaker
  // number 1 to 4, then the line, so a fixed seed always yields the same talk.
  for (std::int64_t at = 0; at < seconds * 1000; at += 3000) {
    sentences.push_back({at, at + 2800, std::to_string(random() % 4 + 1),
                         std::string(lines[random() % lines.size()])});
  }
  return sentences;
}

// Finds or creates the user for `email` and acts as that user in their default workspace.
store::Caller account(store::Database& db, const std::string& email) {
  auto user = must(store::Accounts(db).find_or_create({email, "Bench", std::nullopt}, kNow));
  return {user.id, user.default_workspace_id};
}

std::unique_ptr<store::Database> open(const std::filesystem::path& file) {
  return must(store::Database::open(file, 1));
}

void transcripts(const std::filesystem::path& dir) {
  auto db = open(dir / "transcripts.db");
  const auto me = account(*db, "t@bench.example");
  store::Meetings meetings(*db);
  std::mt19937 random(1);
  auto sentences = talk(3 * 3600, random);
  // Pads the 3,600 generated sentences to 5,000 with copies of the last one, which keep its
  // timestamps.
  sentences.resize(5000, sentences.back());
  std::printf("transcript: %zu sentences\n", sentences.size());
  // Counter that gives each of the 10 timed meetings its own title.
  int n = 0;
  measure("write 5,000 sentences into a new meeting", 10, [&] {
    const auto m = must(meetings.create(me, {.title = "T" + std::to_string(n++)}, kNow));
    must(meetings.replace_transcript(me, m.token, sentences, kNow));
  });
  // A single meeting that the read and both resave measurements below all work on.
  const auto m = must(meetings.create(me, {.title = "Live"}, kNow));
  must(meetings.replace_transcript(me, m.token, sentences, kNow));
  measure("read 5,000 sentences", 50, [&] { must(meetings.transcript(me, m.token)); });
  auto grown = sentences;
  measure("save again with 5 more sentences (live)", 50, [&] {
    // `grown` keeps its growth across runs: each run adds 5 copies of the last sentence and saves
    // the whole list, so the 50 runs save 5,005 up to 5,250 sentences.
    for (int i = 0; i < 5; ++i) grown.push_back(grown.back());
    must(meetings.replace_transcript(me, m.token, grown, kNow));
  });
  auto edited = grown;
  measure("save again with the first sentence changed", 10, [&] {
    // Starts from the 5,250 sentences left by the runs above; each run appends another "!" to the
    // first sentence, so every save carries a text different from the stored one.
    edited.front().text += "!";
    must(meetings.replace_transcript(me, m.token, edited, kNow));
  });
}

void search(const std::filesystem::path& dir) {
  auto db = open(dir / "search.db");
  const auto me = account(*db, "s@bench.example");
  store::Meetings meetings(*db);
  std::mt19937 random(2);
  const auto start = Clock::now();
  std::size_t total = 0;
  for (int i = 0; i < 1000; ++i) {
    auto sentences = talk(3600, random);
    // Plants one sentence, in meeting 613, holding the word of the first query below.
    if (i == 613) sentences[700].text = "The zanzibar contract renews in March.";
    total += sentences.size();
    // Each meeting gets its own creation time, one second apart.
    const auto m = must(meetings.create(me, {.title = "Meeting " + std::to_string(i)}, kNow + i));
    must(meetings.replace_transcript(me, m.token, sentences, kNow + i));
  }
  // The size counts the database file together with its -wal companion.
  std::printf("search: 1,000 one-hour meetings, %zu sentences, written in %.1f s, file %.0f MB\n",
              total, ms_since(start) / 1000,
              static_cast<double>(std::filesystem::file_size(dir / "search.db") +
                                  std::filesystem::file_size(dir / "search.db-wal")) /
                  1e6);
  // Each query is run once to print its hit count and then timed 20 times, always asking with the
  // same 20.
  const struct {
    const char* name;
    const char* text;
  } queries[] = {
      {"search a word in one meeting", "zanzibar"},
      {"search a phrase in every meeting (20 hits)", "security review"},
      {"search a word in every meeting (20 hits)", "pricing"},
      {"search two letters (not indexed)", "zz"},
  };
  for (const auto& q : queries) {
    std::printf("  \"%s\": %zu hits\n", q.text, must(meetings.search(me, q.text, 20)).size());
    measure(q.name, 20, [&] { must(meetings.search(me, q.text, 20)); });
  }
}

void feed(const std::filesystem::path& dir) {
  auto db = open(dir / "feed.db");
  const auto me = account(*db, "f@bench.example");
  store::Meetings meetings(*db);
  store::Folders folders(*db);
  const auto shared = must(folders.create(me, {"workspace", ""}, "Shared", "{}", kNow));
  const auto start = Clock::now();
  // 10,000 meetings created a minute apart, each 1,800,000 ms (30 minutes) long; every tenth one
  // (i = 0, 10, 20, …) is filed into Shared, giving it 1,000 meetings.
  for (int i = 0; i < 10000; ++i) {
    const auto m = must(meetings.create(
        me, {.title = "Meeting " + std::to_string(i), .duration_ms = 1'800'000, .payed = true},
        kNow + i * 60));
    if (i % 10 == 0) must(folders.add_meeting(me, m.token, shared.token, kNow));
  }
  std::printf("feed: 10,000 meetings made in %.1f s\n", ms_since(start) / 1000);
  measure("home feed, first page of 10", 500, [&] { must(meetings.home_feed(me, {10, 0})); });
  // Pages are given as {count, offset}; this one skips the first 5,000 of the feed.
  measure("home feed, page of 10 at offset 5,000", 100, [&] {
    must(meetings.home_feed(me, {10, 5000}));
  });
  measure("personal list, first page of 20", 500, [&] { must(meetings.mine(me, {20, 0})); });
  measure("shared space, first page of 20", 200, [&] {
    must(folders.space_meetings(me, {"workspace", ""}, {20, 0}));
  });
  measure("folder with 1,000 meetings, first page of 20", 200, [&] {
    must(folders.folder_meetings(me, shared.token, {20, 0}));
  });
}

// Folder lists in a workspace of 50,000 meetings: one folder holding them
// all, one holding every tenth.
void folder_lists(const std::filesystem::path& dir) {
  auto db = open(dir / "folders.db");
  const auto me = account(*db, "d@bench.example");
  store::Meetings meetings(*db);
  store::Folders folders(*db);
  const auto all = must(folders.create(me, {"workspace", ""}, "All", "{}", kNow));
  // "All" lies in the workspace scope and "Tenth" in the personal ("my") scope; every meeting goes
  // into All (50,000), and each with i divisible by 10 also into Tenth (5,000).
  const auto tenth = must(folders.create(me, {"my", ""}, "Tenth", "{}", kNow));
  const auto start = Clock::now();
  for (int i = 0; i < 50000; ++i) {
    const auto m = must(meetings.create(me, {.title = "Meeting " + std::to_string(i)}, kNow + i));
    must(folders.add_meeting(me, m.token, all.token, kNow));
    if (i % 10 == 0) must(folders.add_meeting(me, m.token, tenth.token, kNow));
  }
  std::printf("folders: 50,000 meetings filed in %.1f s\n", ms_since(start) / 1000);
  measure("folder of 50,000, first page of 20", 200, [&] {
    must(folders.folder_meetings(me, all.token, {20, 0}));
  });
  measure("folder of 50,000, page of 20 at offset 25,000", 50, [&] {
    must(folders.folder_meetings(me, all.token, {20, 25000}));
  });
  measure("folder of 5,000 (every tenth), first page of 20", 200, [&] {
    must(folders.folder_meetings(me, tenth.token, {20, 0}));
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come: the search part takes minutes
  if (!crypto::init()) return 1;
  // The first argument is the base folder; any further ones name parts to run.
  const std::filesystem::path base = argc > 1 ? argv[1] : "/tmp";
  const std::pair<std::string_view, void (*)(const std::filesystem::path&)> parts[] = {
      {"transcripts", transcripts}, {"feed", feed}, {"folders", folder_lists}, {"search", search}};
  // Part names start at argv[2]; `min(argc, 2)` makes the range empty when no folder is given, and
  // an empty selection runs every part.
  const std::vector<std::string_view> chosen(argv + std::min(argc, 2), argv + argc);
  // Every name is checked before anything is created on disk, so a typo exits with status 2 and
  // leaves no folder behind.
  for (const auto name : chosen) {
    if (std::ranges::find(parts, name, [](const auto& part) { return part.first; }) ==
        std::end(parts)) {
      std::fprintf(stderr, "unknown part %.*s\n", static_cast<int>(name.size()), name.data());
      return 2;
    }
  }
  // A random suffix keeps separate runs from sharing a folder.
  const auto dir = base / ("skivra-library-bench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  // Parts run in the order of the table above, whatever order they were named in.
  for (const auto& [name, run] : parts) {
    if (chosen.empty() || std::ranges::find(chosen, name) != chosen.end()) run(dir);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
