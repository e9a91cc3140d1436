#include "lib/app/server_address.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace skivra::app {
namespace {

TEST(ServerOrigin, TakesOriginsAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* origin;  // nullptr: refused with `error`
    std::string_view error;
  };
  const Case cases[] = {
      {"http://10.0.0.5:8787", "http://10.0.0.5:8787", {}},
      {"https://Skivra.Example.com/", "https://skivra.example.com", {}},
      {"HTTPS://team.example:443", "https://team.example", {}},
      {"http://team.example:80/", "http://team.example", {}},
      {"http://team.example:0080", "http://team.example", {}},
      {"http://[::1]:9000", "http://[::1]:9000", {}},
      {"ftp://team.example", nullptr, kServerUrlNotHttp},
      {"team.example", nullptr, kServerUrlNotHttp},
      {"http:team.example", nullptr, kServerUrlNotHttp},
      {"http://team.example/api", nullptr, kServerUrlNotOrigin},
      {"http://team.example//", nullptr, kServerUrlNotOrigin},
      {"http://team.example/../x", nullptr, kServerUrlNotOrigin},
      {"http://team.example?next=x", nullptr, kServerUrlNotOrigin},
      {"http://team.example#x", nullptr, kServerUrlNotOrigin},
      {"http://team.example\\x", nullptr, kServerUrlNotOrigin},
      {"http://user:pw@team.example", nullptr, kServerUrlNotOrigin},
      {"http://127.0.0.1:8787@evil.example", nullptr, kServerUrlNotOrigin},
      {"http://", nullptr, kServerUrlBadHost},
      {"http://:8787", nullptr, kServerUrlBadHost},
      {"http://team.example:", nullptr, kServerUrlBadHost},
      {"http://team.example:0", nullptr, kServerUrlBadHost},
      {"http://team.example:65536", nullptr, kServerUrlBadHost},
      {"http://team.example:87a", nullptr, kServerUrlBadHost},
      {"http://team example", nullptr, kServerUrlBadHost},
      {"http://team.example\n", nullptr, kServerUrlBadHost},
      {"http://[::1", nullptr, kServerUrlBadHost},
      {"http://[]:80", nullptr, kServerUrlBadHost},
      {"http://[::1]x", nullptr, kServerUrlBadHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_server_origin(c.text);
    if (c.origin != nullptr) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, c.origin);
    } else {
      ASSERT_FALSE(parsed.has_value()) << *parsed;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(ServerOrigin, ComesFromTheEnvironmentVariable) {
  const auto lookup = [](std::map<std::string, std::string> values) -> EnvLookup {
    return [values = std::move(values)](const char* name) -> const char* {
      const auto it = values.find(name);
      return it == values.end() ? nullptr : it->second.c_str();
    };
  };
  // value() throws on an error, which fails the test.
  const auto origin = [&](std::map<std::string, std::string> values) {
    return server_origin_from_env(lookup(std::move(values))).value();
  };
  EXPECT_EQ(origin({}), std::nullopt);
  EXPECT_EQ(origin({{"SKIVRA_SERVER_URL", ""}}), std::nullopt);
  EXPECT_EQ(origin({{"SKIVRA_SERVER", "http://other.example"}}), std::nullopt);
  EXPECT_EQ(origin({{"SKIVRA_SERVER_URL", "https://Team.Example/"}}), "https://team.example");
  const auto bad =
      server_origin_from_env(lookup({{"SKIVRA_SERVER_URL", "https://team.example/x"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "SKIVRA_SERVER_URL: " + std::string(kServerUrlNotOrigin));
}

TEST(ServerOrigin, MovesOnlyAddressesOnTheLocalServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8787/o/oauth2/v2/auth", "https://team.example/o/oauth2/v2/auth"},
      {"http://127.0.0.1:8787", "https://team.example"},
      {"http://127.0.0.1:8787?x=1", "https://team.example?x=1"},
      {"http://127.0.0.1:87870/x", "http://127.0.0.1:87870/x"},
      {"http://127.0.0.1:8787.evil.example/x", "http://127.0.0.1:8787.evil.example/x"},
      {"https://accounts.example.com/o/oauth2/v2/auth",
       "https://accounts.example.com/o/oauth2/v2/auth"},
  };
  for (const auto& [address, moved] : cases) {
    EXPECT_EQ(on_server(address, "https://team.example"), moved) << address;
  }
}

TEST(ServerOrigin, ConfigFollowsTheServerButKeepsItsDistributionChannel) {
  AppConfig local = compiled_config();
  local.google_auth_endpoint = "http://127.0.0.1:8787/o/oauth2/v2/auth";
  local.updater["endpoints"] = {"http://127.0.0.1:8787/desktop/microsoft-store/latest.json",
                                "https://updates.example/latest.json"};
  const AppConfig moved = with_server(local, "http://10.0.0.5:9000");
  EXPECT_EQ(moved.google_auth_endpoint, "http://10.0.0.5:9000/o/oauth2/v2/auth");
  EXPECT_EQ(moved.updater["endpoints"],
            shell::Json({"http://10.0.0.5:9000/desktop/microsoft-store/latest.json",
                         "https://updates.example/latest.json"}));
  EXPECT_EQ(moved.updater["pubkey"], local.updater["pubkey"]);
  EXPECT_EQ(moved.identifier, local.identifier);
}

// A folder of its own under the test's temporary directory, removed after.
class SavedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("saved-server-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Under a folder that does not exist yet: saving creates it.
  std::filesystem::path file() const { return folder_ / "io.skivra" / kSavedServerFile; }
  void write(std::string_view text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path folder_;
};

TEST_F(SavedServer, SavesTheOriginAndForgetsItOnAnEmptyAddress) {
  EXPECT_EQ(read_saved_server(file()).value(), std::nullopt);
  EXPECT_EQ(save_server(file(), "  https://Team.Example:8443/ \n").value(),
            "https://team.example:8443");
  EXPECT_EQ(contents(), "https://team.example:8443\n");
  EXPECT_EQ(read_saved_server(file()).value(), "https://team.example:8443");

  // A refused address leaves the saved one as it was.
  const auto refused = save_server(file(), "https://team.example/api");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kServerUrlNotOrigin);
  EXPECT_EQ(read_saved_server(file()).value(), "https://team.example:8443");

  EXPECT_EQ(save_server(file(), " ").value(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(read_saved_server(file()).value(), std::nullopt);
  // Forgetting what is not saved is not an error.
  EXPECT_EQ(save_server(file(), "").value(), std::nullopt);
}

TEST_F(SavedServer, AFileThatHoldsNoOriginIsAnError) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"team.example\n", kServerUrlNotHttp},
      {"https://team.example/x", kServerUrlNotOrigin},
      {"https://a.example\nhttps://b.example\n", kServerUrlNotOrigin},
      {"", kServerUrlNotHttp},
      {"http://team.example:80 x", kServerUrlBadHost},
      {"https://" + std::string(5000, 'a') + ".example", kServerUrlNotOrigin},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    write(text);
    const auto saved = read_saved_server(file());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), file().string() + ": " + std::string(error));
  }
}

TEST_F(SavedServer, TheSavedAddressComesBeforeTheEnvironmentVariable) {
  struct Case {
    const char* saved;  // nullptr: no file
    const char* env;    // nullptr: unset
    std::optional<std::string> in_use;
    std::size_t reports;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt, 0},
      {nullptr, "https://env.example", "https://env.example", 0},
      {"https://saved.example", "https://env.example", "https://saved.example", 0},
      {"https://saved.example", "not an address", "https://saved.example", 0},
      {"garbage", "https://env.example", "https://env.example", 1},
      {"garbage", "not an address", std::nullopt, 2},
      {nullptr, "not an address", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved ? c.saved : "-") + " / " + (c.env ? c.env : "-"));
    std::filesystem::remove_all(folder_);
    if (c.saved != nullptr) write(c.saved);
    std::vector<std::string> reports;
    const auto in_use = server_origin_in_use(
        file(),
        [&](const char* name) -> const char* {
          return std::string_view(name) == kServerUrlVariable ? c.env : nullptr;
        },
        [&](std::string_view line) { reports.emplace_back(line); });
    EXPECT_EQ(in_use, c.in_use);
    EXPECT_EQ(reports.size(), c.reports);
  }
}

// Invokes `command` and returns its answer.
shell::Result<shell::Json> invoke(bridge::CommandRouter& router, const char* command,
                                  shell::Json args = nullptr) {
  std::optional<shell::Result<shell::Json>> answer;
  EXPECT_TRUE(
      router.handle(shell::InvokeRequest{command, std::move(args), "main"},
                    [&](shell::Result<shell::Json> result) { answer = std::move(result); }));
  return answer.value_or(std::unexpected("no answer"));
}

TEST_F(SavedServer, CommandsAnswerTheOriginInUseAndChangeOnlyTheSavedOne) {
  for (const std::optional<std::string>& in_use :
       {std::optional<std::string>{"https://team.example"}, std::optional<std::string>{}}) {
    std::filesystem::remove_all(folder_);
    bridge::CommandRouter router;
    ServerAddressModule(in_use, file()).register_commands(router);
    const shell::Json in_use_json = in_use ? shell::Json(*in_use) : shell::Json(nullptr);
    EXPECT_EQ(invoke(router, "desktop_server_url").value(), in_use_json);
    EXPECT_EQ(invoke(router, "desktop_saved_server_url").value(), nullptr);

    EXPECT_EQ(invoke(router, "save_desktop_server_url", {{"url", "HTTP://Other.Example/"}}).value(),
              "http://other.example");
    EXPECT_EQ(invoke(router, "desktop_saved_server_url").value(), "http://other.example");
    // The run keeps its server: the front end and the program stay together.
    EXPECT_EQ(invoke(router, "desktop_server_url").value(), in_use_json);

    const auto refused = invoke(router, "save_desktop_server_url", {{"url", "ftp://x.example"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kServerUrlNotHttp);
    EXPECT_EQ(invoke(router, "save_desktop_server_url", {{"url", nullptr}}).value(), nullptr);
    EXPECT_EQ(invoke(router, "desktop_saved_server_url").value(), nullptr);
  }
}

}  // namespace
}  // namespace skivra::app
