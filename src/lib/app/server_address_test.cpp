#include "lib/app/server_address.hpp"

#include <map>
#include <string>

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

TEST(ServerOrigin, TheCommandAnswersTheOriginOrNull) {
  for (const std::optional<std::string>& origin :
       {std::optional<std::string>{"https://team.example"}, std::optional<std::string>{}}) {
    bridge::CommandRouter router;
    ServerAddressModule(origin).register_commands(router);
    std::optional<shell::Result<shell::Json>> answer;
    ASSERT_TRUE(
        router.handle(shell::InvokeRequest{"desktop_server_url", nullptr, "main"},
                      [&](shell::Result<shell::Json> result) { answer = std::move(result); }));
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << answer->error();
    EXPECT_EQ(**answer, origin ? shell::Json(*origin) : shell::Json(nullptr));
  }
}

}  // namespace
}  // namespace skivra::app
