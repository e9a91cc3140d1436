/*
 * End-to-end tests of the /api/template routes through a TestServer. They cover defaults for a
 * fresh user, a save-and-read round trip private to each user, refusal of malformed PUT bodies
 * with stored data left unchanged, and verbatim storage of text full of SQL syntax. The settings
 * helper builds a complete valid body, so each case alters one part.
 */
#include "api/template/template_routes.hpp"

#include <gtest/gtest.h>

#include "api/codes.hpp"
#include "testing/test_server.hpp"

namespace skivra::server::api::templates {
namespace {

using testing::bearer;
using testing::Json;
using testing::TestServer;

// items and prompt are Json, so tests can pass wrong types, such as the number 7 as the prompt.
Json settings(Json items, Json prompt = "", bool overview = true) {
  return {{"overview", {{"enabled", overview}}},
          {"outline", {{"enabled", true}}},
          {"insight", {{"enabled", true}, {"items", std::move(items)}, {"custom_prompt", prompt}}}};
}

TEST(TemplateRoutes, DefaultsThenSavedSettingsPerUser) {
  TestServer server;
  const auto& client = server.client();
  const std::string ann = server.sign_in("ann@example.com");
  const std::string bob = server.sign_in("bob@example.com");

  const Json defaults = client.get("/api/template", bearer(ann)).json()["data"];
  EXPECT_EQ(defaults, default_settings());
  EXPECT_EQ(defaults["insight"]["items"], Json::array());

  // The second item is whitespace-only and must vanish. The third has no description and must read
  // back with "".
  const Json saved =
      settings(Json::array({{{"insight", "Risks"}, {"description", "What could go wrong"}},
                            {{"insight", "   "}, {"description", "dropped"}},
                            {{"insight", "Owner"}}}),
               "Be brief.", false);
  // The PUT must return reply code 0 before the read-back is checked.
  ASSERT_EQ(client.put("/api/template", saved, bearer(ann)).code(), 0);
  const Json read = client.get("/api/template", bearer(ann)).json()["data"];
  EXPECT_EQ(read["overview"]["enabled"], false);
  EXPECT_EQ(read["insight"]["custom_prompt"], "Be brief.");
  EXPECT_EQ(read["insight"]["items"],
            Json::array({{{"insight", "Risks"}, {"description", "What could go wrong"}},
                         {{"insight", "Owner"}, {"description", ""}}}));
  // Bob never saved, so he still sees the defaults: settings are kept per user.
  EXPECT_EQ(client.get("/api/template", bearer(bob)).json()["data"], default_settings());

  // The caller's own workspace named in the header is the same place.
  const std::string workspace = client.request("POST", "/api/auth/me", "", bearer(ann))
                                    .json()["data"]["current_workspace"]["token"];
  testing::Headers headers = bearer(ann);
  // Naming Ann's own current workspace in the header must give the same settings as leaving it
  // implicit.
  headers.emplace_back("X-Workspace-Token", workspace);
  EXPECT_EQ(client.get("/api/template", headers).json()["data"], read);
  // Without a bearer token both routes answer 401.
  EXPECT_EQ(client.get("/api/template").status, 401u);
  EXPECT_EQ(client.put("/api/template", saved).status, 401u);
}

TEST(TemplateRoutes, MalformedSettingsAreRefusedAndNothingChanges) {
  TestServer server;
  const auto& client = server.client();
  const std::string token = server.sign_in("t@example.com");
  const Json good = settings(Json::array({{{"insight", "Kept"}, {"description", ""}}}));
  ASSERT_EQ(client.put("/api/template", good, bearer(token)).code(), 0);

  // Each variant breaks one rule: a missing section, a non-boolean flag, or items given as an
  // object instead of an array.
  Json no_overview = good;
  no_overview.erase("overview");
  Json enabled_text = good;
  enabled_text["outline"]["enabled"] = "yes";
  Json items_object = good;
  items_object["insight"]["items"] = Json::object();
  Json many = settings(Json::array());
  // 51 titled items, one over the limit. None is blank, so nothing is dropped before the count.
  for (int i = 0; i < 51; ++i) many["insight"]["items"].push_back({{"insight", "i"}});
  // The first three bodies are empty, truncated JSON and an array instead of an object. The rest
  // are valid JSON with one bad field each, including lengths of 5001 and 201, one past their
  // limits.
  const std::string bodies[] = {
      "",
      "{",
      "[]",
      no_overview.dump(),
      enabled_text.dump(),
      items_object.dump(),
      settings(Json::array({42})).dump(),
      settings(Json::array({{{"description", "no title"}}})).dump(),
      settings(Json::array({{{"insight", 1}}})).dump(),
      settings(Json::array({{{"insight", "x"}, {"description", 2}}})).dump(),
      settings(Json::array(), 7).dump(),
      settings(Json::array(), std::string(5001, 'p')).dump(),
      settings(Json::array({{{"insight", std::string(201, 't')}}})).dump(),
      many.dump(),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 80));
    const auto reply = client.request("PUT", "/api/template", body, bearer(token));
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.code(), 400);
  }
  // The first good save survives every refused PUT.
  EXPECT_EQ(
      client.get("/api/template", bearer(token)).json()["data"]["insight"]["items"][0]["insight"],
      "Kept");
}

TEST(TemplateRoutes, SqlMetacharactersInEveryStringAreStoredAsText) {
  TestServer server;
  const auto& client = server.client();
  const std::string token = server.sign_in("sql@example.com");
  // Quotes, comment markers, LIKE wildcards and backslashes go into titles, descriptions and the
  // prompt. An equal read-back shows they were stored as plain text.
  const std::string tricky[] = {"'; DROP TABLE summary_templates; --", "\" OR 1=1 --",
                                "x'); DELETE FROM users; --", "%_\\'\""};
  Json items = Json::array();
  for (const auto& text : tricky) items.push_back({{"insight", text}, {"description", text}});
  const Json saved = settings(items, tricky[0]);
  ASSERT_EQ(client.put("/api/template", saved, bearer(token)).code(), 0);
  EXPECT_EQ(client.get("/api/template", bearer(token)).json()["data"], saved);
  // The other tables are untouched.
  EXPECT_EQ(client.request("POST", "/api/auth/me", "", bearer(token)).json()["data"]["email"],
            "sql@example.com");
}

}  // namespace
}  // namespace skivra::server::api::templates
