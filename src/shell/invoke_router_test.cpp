/*
 * Runs the router inside a headless backend with one capability bound to window "main", a counting
 * facility and an "echo" program command. The tests check which invokes are answered or refused,
 * and with what error text. Each case builds a fresh backend and spec, so facility totals and
 * permissions never carry over between cases.
 */
#include "shell/invoke_router.hpp"

#include <gtest/gtest.h>

#include "shell/headless/headless_backend.hpp"

namespace skivra::shell {
namespace {

// Answers "add" by adding args "by" (1 when absent) to a running total and returning the new
// total; every other command falls back to the base not-found answer.
class CountingFacility : public Facility {
 public:
  std::string_view name() const override { return "counter"; }
  Status start(App&) override { return {}; }
  std::string_view plugin_area() const override { return "counter"; }
  Result<Json> invoke(std::string_view command, const Json& args) override {
    if (command == "add") return Json(total += args.value("by", 1));
    return Facility::invoke(command, args);
  }
  int total = 0;
};

AppSpec spec_with(std::vector<std::string> permissions) {
  AppSpec spec;
  spec.identifier = "io.skivra";
  spec.product_name = "Skivra";
  spec.version = "1.18.0";
  spec.main_window = WindowConfig{"main", "Skivra AI", "app/desktop", 1280, 800, true};
  // The single capability is bound only to "main" and carries exactly the permissions the test
  // passes in.
  spec.capabilities = {Capability{"voxledger", {"main"}, std::move(permissions)}};
  spec.facilities.push_back(std::make_unique<CountingFacility>());
  // Claims only "echo" and replies with its arguments unchanged; returning false for any other
  // name makes the router answer not found.
  spec.commands = [](const InvokeRequest& request, Reply reply) {
    if (request.command != "echo") return false;
    reply(request.args);
    return true;
  };
  return spec;
}

// Runs `drive` inside a headless program with the given permissions.
void with_app(std::vector<std::string> permissions,
              const std::function<void(headless::HeadlessBackend&)>& drive) {
  // The drive callback requests exit after the test body, so run returns, and it must report
  // status 0.
  headless::HeadlessBackend backend([&](headless::HeadlessBackend& b) {
    drive(b);
    b.app().exit(0);
  });
  ASSERT_EQ(backend.run(spec_with(std::move(permissions))), 0);
}

TEST(InvokeRouter, ProgramCommandsAreAlwaysAllowed) {
  // Program commands skip the capability check, so echo is answered even with no permissions.
  // Names match case-sensitively, so "Echo" is unknown.
  with_app({}, [](auto& b) {
    EXPECT_EQ(b.invoke("echo", Json{{"a", 1}}), (Json{{"a", 1}}));
    auto unknown = b.invoke("Echo");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command Echo not found");
  });
}

TEST(InvokeRouter, ShellCommandsNeedAGrantingCapability) {
  struct Case {
    const char* command;
    std::vector<std::string> permissions;
    bool allowed;
  };
  // Each refused case must fail with the capability error naming window "main" rather than not
  // found, which shows the check runs before any lookup.
  const Case cases[] = {
      {"plugin:app|version", {"app:default"}, true},
      {"plugin:app|version", {"app:version"}, true},
      {"plugin:app|version", {"app:name"}, false},
      {"plugin:app|version", {"application:default"}, false},
      {"plugin:counter|add", {"counter:add"}, true},
      {"plugin:counter|add", {"counter:default"}, false},  // no default set for this area
      {"plugin:counter|add", {}, false},
  };
  for (const auto& c : cases) {
    with_app(c.permissions, [&](auto& b) {
      auto reply = b.invoke(c.command, Json::object());
      EXPECT_EQ(reply.has_value(), c.allowed) << c.command << " " << (reply ? "" : reply.error());
      if (!c.allowed) {
        EXPECT_NE(reply.error().find("not allowed on window \"main\""), std::string::npos);
      }
    });
  }
}

TEST(InvokeRouter, FacilitiesAnswerTheirOwnArea) {
  // The second add depends on the first: the total goes to 2, then 2 plus the default 1 gives 3.
  // "counter:reset" is granted, so its refusal comes from the facility's fallback and not from the
  // capability check.
  with_app({"counter:add", "counter:reset"}, [](auto& b) {
    EXPECT_EQ(b.invoke("plugin:counter|add", Json{{"by", 2}}), Json(2));
    EXPECT_EQ(b.invoke("plugin:counter|add", Json::object()), Json(3));
    auto unknown = b.invoke("plugin:counter|reset");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Command plugin:counter|reset not found");
  });
}

TEST(InvokeRouter, MalformedShellCommandNames) {
  with_app({"app:default", "event:default"}, [](auto& b) {
    // These fail for different reasons. The first two lack '|' and are not found,
    // "plugin:|version" has an empty area that no permission names, and "nothing" has no grant.
    for (const char* name : {"plugin:", "plugin:app", "plugin:|version", "plugin:nothing|x"}) {
      auto reply = b.invoke(name);
      EXPECT_FALSE(reply.has_value()) << name;
    }
    // A non-string "event" is refused before anything is emitted.
    auto bad_emit = b.invoke("plugin:event|emit", Json{{"event", 5}});
    ASSERT_FALSE(bad_emit);
    EXPECT_EQ(bad_emit.error(), "invalid args `event` for command `emit`: expected a string");
  });
}

}  // namespace
}  // namespace skivra::shell
