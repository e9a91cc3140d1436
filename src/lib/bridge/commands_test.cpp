/*
 * Tests the command table, argument decoding and the router without a shell. DecodeArgs is a
 * parameterised suite in which each case gives a command, a JSON argument text, and either the
 * exact rejection text or nullptr for success. run passes one InvokeRequest through
 * CommandRouter::handle and keeps whatever reply arrives.
 */
#include "lib/bridge/commands.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace skivra::bridge {
namespace {

using shell::InvokeRequest;

// The front end's door is checked against this table by name, so each name
// appears once and the commands the page relies on are all there.
TEST(CommandTable, HoldsEachCommandOnce) {
  // A set collapses duplicates, so equal sizes prove that each name appears once.
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) names.insert(spec.name);
  EXPECT_EQ(names.size(), command_table().size());
  for (const char* name : {"take_desktop_launch_info", "desktop_server_url",
                           "desktop_saved_server_url", "save_desktop_server_url"}) {
    EXPECT_NE(find_command(name), nullptr) << name;
  }
  for (const char* async : {"google_oauth_desktop", "desktop_web_authorize"}) {
    ASSERT_NE(find_command(async), nullptr) << async;
    // These two must carry the async flag, the third member of a table entry.
    EXPECT_TRUE(find_command(async)->async) << async;
  }
}

TEST(CommandTable, NamesAreCaseSensitive) {
  EXPECT_NE(find_command("take_desktop_launch_info"), nullptr);
  EXPECT_EQ(find_command("Take_desktop_launch_info"), nullptr);
  EXPECT_EQ(find_command("TAKE_DESKTOP_LAUNCH_INFO"), nullptr);
  // The empty name is in no entry, so the lookup yields null.
  EXPECT_EQ(find_command(""), nullptr);
}

struct DecodeCase {
  const char* command;
  const char* args;
  const char* error;  // nullptr: decoding succeeds
};

class DecodeArgs : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeArgs, RejectsWithTheExactText) {
  const auto& c = GetParam();
  const CommandSpec* spec = find_command(c.command);
  ASSERT_NE(spec, nullptr);
  // Json::parse turns the case text into arguments; the text "null" becomes a JSON null, which
  // decodes like an empty map.
  auto decoded = decode_args(*spec, Json::parse(c.args));
  if (c.error == nullptr) {
    EXPECT_TRUE(decoded.has_value()) << decoded.error();
  } else {
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// The null filename case shows that a required key given as null is a type error, not a missing
// key. The bare string case names url because url is the first declared key of open_external_url.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeArgs,
    testing::Values(
        DecodeCase{"set_desktop_audio_capture_source_muted",
                   R"({"source":"system","muted":"true"})",
                   "invalid args `muted` for command `set_desktop_audio_capture_source_muted`: "
                   "invalid type: string \"true\", expected a boolean"},
        DecodeCase{"set_desktop_audio_capture_source_muted", R"({"source":"system","muted":1})",
                   "invalid args `muted` for command `set_desktop_audio_capture_source_muted`: "
                   "invalid type: integer `1`, expected a boolean"},
        // The first bad argument in table order wins; later ones are not read.
        DecodeCase{"set_desktop_audio_capture_source_muted", R"({"source":7,"muted":"x"})",
                   "invalid args `source` for command `set_desktop_audio_capture_source_muted`: "
                   "invalid type: integer `7`, expected a string"},
        DecodeCase{"save_export_file", R"({"filename":"a.txt"})",
                   "invalid args `dataBase64` for command `save_export_file`: "
                   "missing required key `dataBase64`"},
        DecodeCase{"save_export_file", R"({"filename":null,"dataBase64":""})",
                   "invalid args `filename` for command `save_export_file`: "
                   "invalid type: null, expected a string"},
        DecodeCase{"show_calendar_notification", R"({"notification":[1,2]})",
                   "invalid args `notification` for command `show_calendar_notification`: "
                   "invalid type: sequence, expected a map"},
        DecodeCase{"open_external_url", R"("https://example.com")",
                   "invalid args `url` for command `open_external_url`: "
                   "invalid type: string \"https://example.com\", expected an argument map"},
        DecodeCase{"take_desktop_launch_info", "[1]",
                   "invalid args for command `take_desktop_launch_info`: "
                   "invalid type: sequence, expected an argument map"},
        DecodeCase{"google_oauth_desktop", R"({"clientId":"c","includeGrantedScopes":"yes"})",
                   "invalid args `includeGrantedScopes` for command `google_oauth_desktop`: "
                   "invalid type: string \"yes\", expected a boolean"},
        // Optional members may be absent or null.
        DecodeCase{"google_oauth_desktop", R"({"clientId":"c"})", nullptr},
        DecodeCase{"google_oauth_desktop", R"({"clientId":"c","scope":null,"copy":null})", nullptr},
        DecodeCase{"desktop_web_authorize", R"({"clientId":"c","redirectUri":"r"})", nullptr},
        // Commands without arguments accept nothing or an empty or ignored map.
        DecodeCase{"take_desktop_launch_info", "null", nullptr},
        DecodeCase{"take_desktop_launch_info", R"({"extra":1})", nullptr}));

TEST(DecodeArgs, KeepsOnlyDeclaredKeysAndNullsAbsentOptionals) {
  // "other" is dropped, prompt is kept, and every absent optional key comes back as null.
  auto decoded = decode_args(*find_command("google_oauth_desktop"),
                             Json::parse(R"({"clientId":"c","prompt":"consent","other":1})"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, Json::parse(R"({"clientId":"c","scope":null,"accessType":null,
      "prompt":"consent","includeGrantedScopes":null,"copy":null})"));
}

TEST(DecodeArgs, LongStringValuesAreShortenedInTheText) {
  // describe cuts the 10000 characters to 64 plus "...", which keeps the whole message under 250
  // characters.
  const std::string huge(10000, 'x');
  auto decoded = decode_args(*find_command("set_desktop_audio_capture_source_muted"),
                             Json{{"source", "system"}, {"muted", huge}});
  ASSERT_FALSE(decoded);
  EXPECT_LT(decoded.error().size(), 250u);
}

// Runs one request through the router and returns what was replied.
std::optional<Result<Json>> run(const CommandRouter& router, const std::string& command,
                                Json args = nullptr) {
  std::optional<Result<Json>> reply;
  const bool handled = router.handle(InvokeRequest{command, std::move(args), "main"},
                                     [&](Result<Json> r) { reply = std::move(r); });
  // Both an unknown name and a handled request without a reply yet come back as nullopt. The tests
  // that use run take only synchronous paths.
  if (!handled) return std::nullopt;
  return reply;
}

TEST(CommandRouter, RunsTheBodyWithDecodedArguments) {
  CommandRouter router;
  Json seen;
  router.on("set_desktop_audio_capture_source_muted", [&](const Json& args) -> Result<Json> {
    seen = args;
    return Json(nullptr);
  });
  auto reply = run(router, "set_desktop_audio_capture_source_muted",
                   Json{{"source", "microphone"}, {"muted", true}});
  ASSERT_TRUE(reply && reply->has_value());
  EXPECT_EQ(**reply, Json(nullptr));
  // The body sees exactly the two declared keys, decoded unchanged.
  EXPECT_EQ(seen, (Json{{"source", "microphone"}, {"muted", true}}));
}

TEST(CommandRouter, BadArgumentsNeverReachTheBody) {
  CommandRouter router;
  bool ran = false;
  router.on("save_export_file", [&](const Json&) -> Result<Json> {
    ran = true;
    return Json(nullptr);
  });
  // The missing dataBase64 is rejected during decoding, so the body is never called.
  auto reply = run(router, "save_export_file", Json{{"filename", "a.txt"}});
  ASSERT_TRUE(reply && !reply->has_value());
  EXPECT_FALSE(ran);
}

TEST(CommandRouter, UnknownNamesAreLeftToTheShell) {
  CommandRouter router;
  EXPECT_FALSE(run(router, "Take_desktop_launch_info").has_value());
  // Names outside the table make handle return false without replying.
  EXPECT_FALSE(run(router, "plugin:app|version").has_value());
}

TEST(CommandRouter, TableCommandWithoutBodyRejectsAsNotImplemented) {
  CommandRouter router;
  // A table name with no body is still handled and replies with the not_implemented text.
  auto reply = run(router, "show_desktop_oauth_panel");
  ASSERT_TRUE(reply && !reply->has_value());
  EXPECT_EQ(reply->error(),
            "Command show_desktop_oauth_panel is not implemented yet on this platform");
}

TEST(CommandRouter, FailuresRejectWithThePlainText) {
  CommandRouter router;
  router.on("open_external_url", [](const Json&) -> Result<Json> {
    // The body's error text reaches the reply verbatim, with no prefix added.
    return std::unexpected("Only http and https URLs can be opened externally");
  });
  auto reply = run(router, "open_external_url", Json{{"url", "file:///etc/passwd"}});
  ASSERT_TRUE(reply && !reply->has_value());
  EXPECT_EQ(reply->error(), "Only http and https URLs can be opened externally");
}

TEST(CommandRouter, AsyncBodiesMayReplyLater) {
  CommandRouter router;
  shell::Reply kept;
  router.on_async("desktop_web_authorize",
                  [&](const Json&, shell::Reply r) { kept = std::move(r); });
  std::optional<Result<Json>> reply;
  ASSERT_TRUE(router.handle(
      {"desktop_web_authorize", Json{{"clientId", "c"}, {"redirectUri", "r"}}, "main"},
      [&](Result<Json> r) { reply = std::move(r); }));
  EXPECT_FALSE(reply.has_value());
  // Calling the stored reply later delivers the result to the original callback.
  kept(Json{{"code", "x"}});
  ASSERT_TRUE(reply && reply->has_value());
}

TEST(CommandRouter, RegistrationMistakesAreCaughtAtStartUp) {
  CommandRouter router;
  // A name outside the table throws. The first registration of a table name succeeds, and a second
  // one of the same name throws.
  EXPECT_THROW(router.on("no_such_command", [](const Json&) -> Result<Json> { return Json(); }),
               std::logic_error);
  router.on("take_desktop_launch_info", [](const Json&) -> Result<Json> { return Json(); });
  EXPECT_THROW(
      router.on("take_desktop_launch_info", [](const Json&) -> Result<Json> { return Json(); }),
      std::logic_error);
}

}  // namespace
}  // namespace skivra::bridge
