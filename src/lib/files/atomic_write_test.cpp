/*
 * Exercises write_file_atomically in a fresh folder for each test: new and replaced files, mode
 * keeping, empty data, a write cut off by the file size limit, and failures at open and at rename.
 * After each test the folder listing must show no leftover temporary file.
 */
#include "lib/files/atomic_write.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace skivra::files {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs apart, and remove_all clears anything left
    // from an earlier run.
    dir_ = fs::temp_directory_path() /
           ("skivra-atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Names in the folder, so stray temporary files show up.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(AtomicWrite, CreatesAndReplacesKeepingPermissions) {
  const fs::path path = dir_ / "export.txt";
  // The explicit length keeps the embedded NUL; these bytes show that nothing is translated.
  const std::string binary("a\0b\r\n\xff", 6);
  ASSERT_TRUE(write_file_atomically(path, binary));
  EXPECT_EQ(read_file(path), binary);

  // A mode other than the default shows that the rewrite copies it.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomically(path, "second"));
  EXPECT_EQ(read_file(path), "second");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  ASSERT_TRUE(write_file_atomically(path, ""));
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"export.txt"});
}

TEST_F(AtomicWrite, AFailedWriteLeavesTheOldFileWhole) {
  const fs::path path = dir_ / "export.txt";
  ASSERT_TRUE(write_file_atomically(path, "the old export"));

  // The file size limit makes write() fail part-way with EFBIG.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored so that exceeding the limit makes write() return an error instead of ending
  // the process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The data passes the 4096-byte limit, so the temporary file is left partly written and must be
  // removed.
  const auto written = write_file_atomically(path, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "File too large");
  EXPECT_EQ(read_file(path), "the old export");
  EXPECT_EQ(entries(), std::vector<std::string>{"export.txt"});
}

TEST_F(AtomicWrite, ReportsTheCauseAndCleansUp) {
  fs::create_directories(dir_ / "folder" / "inner");
  struct Case {
    fs::path path;
    std::string_view error;
  };
  // A directory target fails at the rename; a missing parent fails when the temporary file is
  // opened.
  const Case cases[] = {
      {dir_ / "folder", "Is a directory"},
      {dir_ / "missing" / "export.txt", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto written = write_file_atomically(c.path, "bytes");
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error(), c.error) << c.path;
  }
  // The non-empty directory that was the target is left intact.
  EXPECT_TRUE(fs::is_directory(dir_ / "folder" / "inner"));
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace skivra::files
