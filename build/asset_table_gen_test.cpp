// Runs the real generator the way the build does and opens what it wrote.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/assets/asset_table.hpp"
#include "lib/assets/site_files.hpp"

namespace skivra::assets {
namespace {

namespace fs = std::filesystem;

// Unreadable files yield "<unreadable>" rather than an empty string, so an unreadable output never
// matches an empty file's content.
std::string slurp(const fs::path& path) { return read_whole_file(path).value_or("<unreadable>"); }

class Generator : public ::testing::Test {
 protected:
  // The scratch directory is named from the pid and the test name, so tests do not share one. It
  // is emptied first in case a directory of the same name was left behind.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("asset_table_gen_test_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Exit status of the tool; its output goes to a log in the scratch dir.
  int run(const std::string& args) {
    // Runs through the shell with the paths in single quotes so spaces survive. stdout and stderr
    // both go to the log, which each run overwrites, so the log holds only the latest run.
    const std::string command = std::string("'") + SKIVRA_ASSET_TABLE_GEN + "' " + args + " >'" +
                                (dir_ / "log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    // -1 when the shell did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The outputs are name.blob and name.txt in the scratch directory. The tool also writes
  // name.blob.inputs next to the blob.
  std::string pack_args(const fs::path& site, const std::string& name) {
    return "--site '" + site.string() + "' --out '" + (dir_ / (name + ".blob")).string() +
           "' --script-hashes '" + (dir_ / (name + ".txt")).string() + "'";
  }

  fs::path dir_;
};

TEST_F(Generator, PacksEveryFixtureFileAndTheInlineScriptHashes) {
  const fs::path site = SKIVRA_FIXTURE_SITE;
  // On failure the tool's log is printed with the assertion.
  ASSERT_EQ(run(pack_args(site, "site")), 0) << slurp(dir_ / "log");
  const std::string blob = slurp(dir_ / "site.blob");
  const auto table = AssetTable::open(std::as_bytes(std::span(blob)));
  ASSERT_TRUE(table.has_value()) << table.error();

  const auto files = site_files(site);
  ASSERT_TRUE(files.has_value()) << files.error();
  // Every listed file must read back byte for byte. Together with the size check below, this means
  // the table holds exactly the site's files.
  for (const auto& [key, path] : *files) {
    const auto content = table->read(key);
    ASSERT_TRUE(content.has_value()) << key << ": " << content.error();
    EXPECT_EQ(*content, slurp(path)) << key;
  }
  EXPECT_EQ(table->size(), files->size());
  // Spot checks for nested and localized pages, a non-ASCII key with a space in it, and an empty
  // file.
  for (const char* key : {"/index.html", "/app/desktop.html", "/de/app/desktop.html",
                          "/notes/caf\xc3\xa9 menu.txt", "/empty.txt"}) {
    EXPECT_TRUE(table->find(key).has_value()) << key;
  }

  // The fixture pages carry four distinct inline scripts (one is a JSON data block).
  EXPECT_EQ(slurp(dir_ / "site.txt"),
            "sha256-Qsvl7pK0tLM4j8lLruh19db28We1BcldxGa2r27wJMI=\n"    // root:"/app/desktop"
            "sha256-V+EUeD+n0w891NxakKRYbcE7tVdjQde8W+azwo1Xp78=\n"    // root:"/"
            "sha256-Wg1CUnsCJ1rG/dVWBSl4XFwiyMaMxRiNJPaWlNuO5RY=\n"    // root:"/de/app/desktop"
            "sha256-cnCMqqZwhZDrs5kOsK8QgJsSvXu1PTAXhXlrmUf2bXo=\n");  // {"state":...}
}

// Worker count must not change the output: one and three jobs give identical blobs and hash lists.
TEST_F(Generator, SameSiteGivesTheSameBytes) {
  const fs::path site = SKIVRA_FIXTURE_SITE;
  ASSERT_EQ(run(pack_args(site, "one") + " --jobs 1"), 0) << slurp(dir_ / "log");
  ASSERT_EQ(run(pack_args(site, "two") + " --jobs 3"), 0) << slurp(dir_ / "log");
  EXPECT_EQ(slurp(dir_ / "one.blob"), slurp(dir_ / "two.blob"));
  EXPECT_EQ(slurp(dir_ / "one.txt"), slurp(dir_ / "two.txt"));
}

TEST_F(Generator, RerunOverUnchangedContentWritesNothing) {
  const fs::path site = dir_ / "site";
  // The test edits the site later, so it works on a copy and leaves the shared fixture untouched.
  fs::copy(SKIVRA_FIXTURE_SITE, site, fs::copy_options::recursive);
  const fs::path blob = dir_ / "s.blob";
  ASSERT_EQ(run(pack_args(site, "s")), 0) << slurp(dir_ / "log");
  const std::string first = slurp(blob);
  // Back-date the outputs so any rewrite shows up as a newer time.
  const auto old_time = fs::last_write_time(blob) - std::chrono::hours(1);
  fs::last_write_time(blob, old_time);
  fs::last_write_time(dir_ / "s.txt", old_time);

  ASSERT_EQ(run(pack_args(site, "s")), 0) << slurp(dir_ / "log");
  // Same content, so the digest matches the .inputs record; the tool reports up to date and leaves
  // the back-dated blob alone.
  EXPECT_NE(slurp(dir_ / "log").find("up to date"), std::string::npos) << slurp(dir_ / "log");
  EXPECT_EQ(fs::last_write_time(blob), old_time);

  // Without the record the site is packed again, but identical bytes are not rewritten.
  fs::remove(dir_ / "s.blob.inputs");
  // With no record the site is packed again, but write_file finds each output identical and does
  // not rewrite it, so the old times stay.
  ASSERT_EQ(run(pack_args(site, "s")), 0) << slurp(dir_ / "log");
  EXPECT_EQ(slurp(dir_ / "log").find("up to date"), std::string::npos) << slurp(dir_ / "log");
  EXPECT_EQ(fs::last_write_time(blob), old_time);
  EXPECT_EQ(fs::last_write_time(dir_ / "s.txt"), old_time);
  EXPECT_EQ(slurp(blob), first);

  // Changed content: packed again.
  { std::ofstream(site / "docs" / "index.html", std::ios::app) << "<!-- changed -->"; }
  // The appended comment changes the digest, so the blob is rewritten and gets a new time.
  ASSERT_EQ(run(pack_args(site, "s")), 0) << slurp(dir_ / "log");
  EXPECT_NE(fs::last_write_time(blob), old_time);
  const std::string repacked = slurp(blob);
  const auto table = AssetTable::open(std::as_bytes(std::span(repacked)));
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(table->read("/docs/index.html").value_or(""), slurp(site / "docs" / "index.html"));
}

TEST_F(Generator, FailsWithoutWritingOnBadInput) {
  // The site has a subdirectory but no files, which gives "no files under" rather than "not a
  // directory".
  fs::create_directories(dir_ / "empty_site" / "sub");
  struct Case {
    const char* what;
    std::string args;
    int status;
    const char* message;
  };
  // "no output named" passes only --site, so parsing fails before anything is read.
  const std::vector<Case> cases = {
      {"missing site", pack_args(dir_ / "nope", "out"), 1, "not a directory"},
      {"site without files", pack_args(dir_ / "empty_site", "out"), 1, "no files under"},
      {"no output named", "--site '" + dir_.string() + "'", 2, "are required"},
      {"bad quality", pack_args(SKIVRA_FIXTURE_SITE, "out") + " --quality 12", 2, "bad value"},
      {"unknown option", pack_args(SKIVRA_FIXTURE_SITE, "out") + " --fast x", 2, "unknown option"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.what;
    EXPECT_NE(slurp(dir_ / "log").find(c.message), std::string::npos)
        << c.what << ": " << slurp(dir_ / "log");
    EXPECT_FALSE(fs::exists(dir_ / "out.blob")) << c.what;
  }
}

}  // namespace
}  // namespace skivra::assets
