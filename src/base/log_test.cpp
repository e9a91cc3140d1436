/*
 * Tests stderr_line by pointing file descriptor 2 at a temporary file through StderrToFile and
 * reading the file back. One test checks the newline each call adds. The other has four threads
 * write 200 lines each and checks that every line comes back whole and with the right count.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace skivra::base {
namespace {

// Points file descriptor 2 at a temporary file while alive.
class StderrToFile {
 public:
  // stderr is flushed before the dup2, so text buffered for the old target is not written into the
  // capture.
  StderrToFile() : file_(std::tmpfile()), saved_(dup(2)) {
    std::fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~StderrToFile() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    // text() restores descriptor 2 before reading, so everything written has been flushed. Setting
    // saved_ to -1 makes restore run only once, so the destructor can call it again.
    restore();
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

TEST(StderrLine, AddsTheNewline) {
  StderrToFile capture;
  stderr_line("[AudioCapture] first");
  stderr_line("");
  stderr_line("third");
  EXPECT_EQ(capture.text(), "[AudioCapture] first\n\nthird\n");
}

TEST(StderrLine, LinesFromSeveralThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  StderrToFile capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread writes a 300-character line of its own letter, so a line mixed with another
      // thread's shows up as an extra distinct entry.
      const std::string body(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) stderr_line(body);
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, int> seen;
  const std::string text = capture.text();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    ++seen[text.substr(start, end - start)];
  }
  // start reaches the text's size only if the text ends in a newline, so a trailing partial line
  // fails here.
  EXPECT_EQ(start, text.size()) << "text after the last newline";
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[std::string(300, static_cast<char>('a' + t))], kLines) << t;
  }
}

}  // namespace
}  // namespace skivra::base
