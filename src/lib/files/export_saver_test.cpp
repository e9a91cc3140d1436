/*
 * Drives the link and export commands through a CommandRouter, with a fake opener and save dialog,
 * and records each reply by call index. Tests answer, fail or drop the fake dialog, then check the
 * reply, the dialog requests and the files in a temporary folder made for each test.
 */
#include "lib/files/export_saver.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/files/file_commands.hpp"
#include "shell/fake_services.hpp"

namespace skivra::files {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// Reading in binary mode brings NUL, CR and 0xff bytes back unchanged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The two commands behind the router, as the page calls them.
class FileCommands : public ::testing::Test {
 protected:
  FileCommands() {
    // The folder name holds the process id and test name, so concurrent runs and earlier leftovers
    // do not collide.
    dir_ = fs::temp_directory_path() /
           ("skivra-export-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // This runs in the constructor body, after every member, including router_ and saver_, is
    // built.
    register_file_commands(router_, opener_, saver_);
  }
  ~FileCommands() override { fs::remove_all(dir_); }

  // Invokes and returns the index its reply will have in `replies_`.
  std::size_t invoke(const std::string& command, Json args) {
    // The slot is taken before handling, since a reply may arrive before handle returns.
    const std::size_t index = slots_++;
    EXPECT_TRUE(router_.handle(
        {command, std::move(args), "main"},
        [this, index](shell::Result<Json> reply) { replies_.emplace(index, std::move(reply)); }));
    return index;
  }
  std::size_t save(std::string filename, std::string data) {
    return invoke("save_export_file", Json{{"filename", filename}, {"dataBase64", data}});
  }
  // The reply of call `index`, which must have come.
  shell::Result<Json> reply(std::size_t index) {
    const auto found = replies_.find(index);
    // A missing reply fails the test but still returns an error value, so the caller can go on.
    if (found == replies_.end()) {
      ADD_FAILURE() << "no reply for call " << index;
      return std::unexpected(std::string("no reply"));
    }
    return found->second;
  }
  bool replied(std::size_t index) const { return replies_.contains(index); }

  fs::path dir_;
  shell::fake::Opener opener_;
  shell::fake::SaveDialog dialog_;
  // Declared after dialog_, which it references, so dialog_ is built first and destroyed last.
  ExportSaver saver_{dialog_};
  bridge::CommandRouter router_;
  std::map<std::size_t, shell::Result<Json>> replies_;
  std::size_t slots_ = 0;
};

TEST_F(FileCommands, InvalidBase64FailsBeforeAnyDialog) {
  // The blank makes the length 9, so decoding fails.
  const auto call = save("notes.txt", "Zm9v YmFy");
  EXPECT_EQ(reply(call), std::unexpected(std::string("Failed to decode export file: invalid "
                                                     "length 9: not a multiple of 4 (padding is "
                                                     "required)")));
  EXPECT_TRUE(dialog_.asked.empty());
}

TEST_F(FileCommands, TheDialogIsAskedForTheCleanedName) {
  struct Case {
    std::string filename;
    std::string proposed;
    std::optional<std::string> type_name;
  };
  const Case cases[] = {
      {"a/b:c?.srt", "a_b_c_.srt", "SRT file"},
      {"con.txt", "_con.txt", "TXT file"},
      {"  ", "transcript-export", std::nullopt},
  };
  for (const auto& c : cases) {
    // Empty data decodes to no bytes; only the proposed name matters here.
    const auto call = save(c.filename, "");
    ASSERT_FALSE(replied(call)) << "replied before the user answered";
    const shell::SaveDialogRequest& asked = dialog_.asked.back();
    EXPECT_EQ(asked.title, "Save transcript export");
    EXPECT_EQ(asked.file_name, c.proposed);
    EXPECT_EQ(asked.file_type ? std::optional(asked.file_type->name) : std::nullopt, c.type_name);
    // Cancelling closes the dialog, so the next case's save is asked at once instead of waiting.
    dialog_.answer(std::nullopt);
    EXPECT_EQ(reply(call)->dump(), R"({"cancelled":true,"path":""})");
  }
}

TEST_F(FileCommands, WritesTheDecodedBytesCreatingFolders) {
  const fs::path existing = dir_ / "old.srt";
  std::ofstream(existing) << "an older and much longer export";
  struct Case {
    fs::path chosen;
  };
  // The second case overwrites a longer file, so any leftover tail bytes would show in the
  // comparison.
  const Case cases[] = {{dir_ / "new" / "nested" / "deeper" / "report.srt"}, {existing}};
  for (const auto& c : cases) {
    const auto call = save("report.srt", "AP8KZW5k");  // 00 ff 0a "end"
    dialog_.answer(c.chosen);
    const auto result = reply(call);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), Json({{"cancelled", false}, {"path", c.chosen.string()}}).dump());
    EXPECT_EQ(read_file(c.chosen), std::string("\x00\xff\nend", 6));
  }
}

TEST_F(FileCommands, FailuresAfterTheDialogCarryTheirTexts) {
  std::ofstream(dir_ / "plain-file") << "x";
  fs::create_directories(dir_ / "a-folder");
  struct Case {
    std::function<void(shell::fake::SaveDialog&)> answer;
    std::string error;
  };
  // Each case fails at a different step: the dialog itself, a dropped callback, a parent that is a
  // plain file, and a target that is a folder.
  const Case cases[] = {
      {[](auto& d) { d.answer(std::unexpected(std::string("Failed to show save dialog: boom"))); },
       "Failed to show save dialog: boom"},
      {[](auto& d) { d.drop(); }, "Failed to receive save dialog result"},
      {[this](auto& d) { d.answer(dir_ / "plain-file" / "sub" / "x.txt"); },
       "Failed to create export directory: Not a directory"},
      {[this](auto& d) { d.answer(dir_ / "a-folder"); },
       "Failed to write export file " + (dir_ / "a-folder").string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    // "eA==" decodes to the single byte "x".
    const auto call = save("x.txt", "eA==");
    c.answer(dialog_);
    EXPECT_EQ(reply(call), std::unexpected(c.error));
  }
  // The folder chosen as the target survives the failed write.
  EXPECT_TRUE(fs::is_directory(dir_ / "a-folder"));
}

TEST_F(FileCommands, ASecondSaveWaitsForTheFirstDialog) {
  const auto first = save("first.txt", "MQ==");
  const auto second = save("second.txt", "Mg==");
  // "!!!!" has a valid length but no valid symbol, so it fails in decoding.
  const auto broken = save("third.txt", "!!!!");
  // A decoding failure does not queue behind the open dialog.
  EXPECT_FALSE(reply(broken));
  ASSERT_EQ(dialog_.asked.size(), 1u);
  EXPECT_EQ(dialog_.asked[0].file_name, "first.txt");

  dialog_.answer(dir_ / "1.txt");
  EXPECT_TRUE(reply(first));
  EXPECT_FALSE(replied(second));
  ASSERT_EQ(dialog_.asked.size(), 2u);
  EXPECT_EQ(dialog_.asked[1].file_name, "second.txt");

  // Dropping the second dialog answers it with the no-result text.
  dialog_.drop();
  EXPECT_EQ(reply(second), std::unexpected(std::string("Failed to receive save dialog result")));
  EXPECT_EQ(read_file(dir_ / "1.txt"), "1");
  EXPECT_TRUE(dialog_.open.empty());
}

TEST_F(FileCommands, OnlyWebAddressesOpenAndPassUnchanged) {
  // The accepted addresses include shell metacharacters, mixed-case schemes and a bare scheme;
  // they must reach the opener exactly as given.
  const std::vector<std::string> accepted = {
      "https://example.com/pricing?plan=Pro&x='$(id)'",
      "HTTPS://Example.COM/Checkout",
      "Http://example.com",
      "http://",
  };
  for (const auto& url : accepted) {
    const auto call = invoke("open_external_url", Json{{"url", url}});
    EXPECT_EQ(reply(call), Json(nullptr)) << url;
  }
  EXPECT_EQ(opener_.opened, accepted);

  // The refused ones cover other schemes, a missing slash, a leading blank and the empty string.
  const std::vector<std::string> refused = {
      "mailto:someone@example.com", "file:///etc/passwd",   "javascript:alert(1)",
      "ftp://example.com",          "tel:+15551234",        "http:/",
      "https:example.com",          " https://example.com", "",
  };
  for (const auto& url : refused) {
    const auto call = invoke("open_external_url", Json{{"url", url}});
    EXPECT_EQ(reply(call),
              std::unexpected(std::string("Only http and https URLs can be opened externally")))
        << url;
  }
  EXPECT_EQ(opener_.opened.size(), accepted.size());

  // The opener's error text is appended to the failure prefix.
  opener_.failure = "no handler for https";
  const auto failed = invoke("open_external_url", Json{{"url", "https://example.com"}});
  EXPECT_EQ(reply(failed),
            std::unexpected(std::string("Failed to open external URL: no handler for https")));
}

}  // namespace
}  // namespace skivra::files
