// The library calls of a running skivra-server over a workspace filled by
// `skivra-server seed`, as the front end meets them on first run.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "testing/server_process.hpp"
#include "testing/test_server.hpp"

namespace skivra::server {
namespace {

namespace fs = std::filesystem;
using testing::Json;

// Each test gets a fresh directory under the system temp dir for the seeded data, the port file
// and the server's stderr. The fixture owns the spawned server so TearDown can stop it even when
// an ASSERT ends the test early.
class LibraryExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps concurrent runs from sharing or deleting each other's
    // workspace.
    dir_ = fs::temp_directory_path() /
           ("skivra-library-exe-" + std::to_string(std::random_device()()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // pid keeps its default when the test failed before spawning, so only a started server is
    // killed. Waiting for its exit before remove_all keeps the directory from being removed under
    // a live process.
    if (server_.pid > 0) {
      kill(server_.pid, SIGKILL);
      testing::wait_exit(server_.pid);
    }
    fs::remove_all(dir_);
  }

  fs::path dir_;
  testing::ServerProcess server_;
};

TEST_F(LibraryExeTest, TheSeededWorkspaceIsListedPagedAndSearched) {
  const std::string data = (dir_ / "data").string();
  // Seeding runs as a separate process and must finish with status 0 within two minutes, before
  // the server starts.
  const auto seeded = testing::run_command(SKIVRA_SERVER_BINARY,
                                           {"seed", "--email", "me@example.test", "--data", data},
                                           dir_, std::chrono::seconds(120));
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  // Port 0 lets the system choose a free port. The server writes that port to the port file, where
  // wait_for_port reads it.
  server_ = testing::spawn_server(SKIVRA_SERVER_BINARY,
                                  {"--local", "--listen", "127.0.0.1:0", "--data", data,
                                   "--port-file", (dir_ / "port").string()},
                                  dir_ / "stderr");
  const std::uint16_t port = testing::wait_for_port(dir_ / "port");
  // A zero port means none was read, so the server's stderr is shown to explain why it did not
  // come up.
  ASSERT_NE(port, 0) << testing::read_file(dir_ / "stderr");
  const testing::Client client(port);

  // Sign-in goes through the mailbox route of local mode: request a code, read it back from the
  // mailbox, then trade email and code for an access token that every later call sends as a bearer
  // header.
  ASSERT_EQ(client.post("/api/auth/get-code", {{"email", "me@example.test"}}).code(), 0);
  const std::string code = client.get("/dev/mailbox?email=me@example.test").json()["data"]["code"];
  const Json signed_in =
      client.post("/api/auth/sign-in-with-code", {{"email", "me@example.test"}, {"code", code}})
          .json();
  const auto me = testing::bearer(signed_in["data"]["access_token"].get<std::string>());

  // The feed in two pages: a full one, then the rest.
  const Json first = client.get("/api/audio/home-feed?limit=5", me).json()["data"];
  // Five items on the first page and three on the second mean the seeded workspace holds eight
  // feed items.
  ASSERT_EQ(first["audios"].size(), 5u);
  EXPECT_EQ(first["has_more"], true);
  const Json rest = client.get("/api/audio/home-feed?limit=5&offset=5", me).json()["data"];
  EXPECT_EQ(rest["audios"].size(), 3u);
  EXPECT_EQ(rest["has_more"], false);
  // All created_at strings share one fixed-width UTC format, so comparing them as text orders them
  // in time, newest first.
  EXPECT_GE(first["audios"][0]["created_at"].get<std::string>(),
            rest["audios"][0]["created_at"].get<std::string>());

  const Json spaces = client.get("/api/space/list", me).json()["data"];
  ASSERT_EQ(spaces["teamspaces"].size(), 1u);
  EXPECT_EQ(spaces["teamspaces"][0]["name"], "Product team");
  const std::string team = spaces["teamspaces"][0]["token"];
  const Json roadmap =
      client.get("/api/folder/list?folder_scope=teamspace&teamspace_token=" + team, me)
          .json()["data"]["folders"];
  ASSERT_EQ(roadmap.size(), 1u);
  EXPECT_EQ(roadmap[0]["name"], "Roadmap");
  const Json in_roadmap =
      client
          .get("/api/folder/audio/list?folder_token=" + roadmap[0]["token"].get<std::string>(), me)
          .json()["data"]["audios"];
  ASSERT_FALSE(in_roadmap.empty());
  const Json mapped = client
                          .get("/api/folder/audio/mapping/list?audio_token=" +
                                   in_roadmap[0]["token"].get<std::string>(),
                               me)
                          .json()["data"];
  // A meeting filed in the teamspace folder counts as being in a shared folder.
  EXPECT_EQ(mapped["has_shared_folder"], true);

  const Json people = client.get("/api/people", me).json()["data"]["people"];
  ASSERT_FALSE(people.empty());
  const Json recordings =
      client.get("/api/people/" + people[0]["token"].get<std::string>() + "/audios", me)
          .json()["data"];
  EXPECT_GE(recordings["total"].get<int>(), 1);

  const Json hits = client.get("/api/audio/search?q=contractors", me).json()["data"]["results"];
  EXPECT_FALSE(hits.empty());
}

}  // namespace
}  // namespace skivra::server
