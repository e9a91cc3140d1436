/*
 * Tests the tray's texts and its behaviour on a headless shell. The TrayTexts tests call
 * version_lines and parse_status directly. The Tray tests build a Tray inside a headless run
 * through with_tray, then inspect the HeadlessTray host's entries, icon and recorded calls. They
 * also emit status events, choose menu entries and replay mouse events.
 */
#include "lib/tray/tray.hpp"

#include <gtest/gtest.h>

#include "lib/tray/tray_texts.hpp"
#include "shell/headless/headless_backend.hpp"

namespace skivra::tray {
namespace {

using shell::Json;
using shell::TrayIconEvent;
using shell::headless::HeadlessBackend;
using shell::headless::HeadlessTray;
using shell::headless::HeadlessWindow;

// Fixes the current version at 1.18.0, so the cases vary only the latest version, the state and
// the progress.
TrayUpdateStatus status(std::string latest, std::string state, std::uint8_t progress) {
  return {"1.18.0", std::move(latest), std::move(state), progress};
}

// Progress is shown for available, downloading, ready and installing, and "available" always shows
// 0%. A progress of 255 is printed as is, and an empty latest version reads "-". States match
// case-sensitively, so "Checking", "" and unknown states all read "Waiting to check".
TEST(TrayTexts, LatestVersionLineForEveryState) {
  struct Case {
    TrayUpdateStatus status;
    std::string english;
    std::string chinese;
  };
  const std::vector<Case> cases = {
      {status("1.19.0", "checking", 0), "Latest version: Checking...", "最新版本：检查中..."},
      {status("1.19.0", "available", 55), "Latest version: 1.19.0 (0%)", "最新版本：1.19.0（0%）"},
      {status("1.19.0", "downloading", 37), "Latest version: 1.19.0 (37%)",
       "最新版本：1.19.0（37%）"},
      {status("1.19.0", "downloading", 255), "Latest version: 1.19.0 (255%)",
       "最新版本：1.19.0（255%）"},
      {status("", "ready", 100), "Latest version: - (100%)", "最新版本：-（100%）"},
      {status("1.19.0", "installing", 100), "Latest version: 1.19.0 (100%, Installing)",
       "最新版本：1.19.0（100%，安装中）"},
      {status("1.18.0", "not-available", 0), "Latest version: 1.18.0 (Up to date)",
       "最新版本：1.18.0（已是最新版）"},
      {status("", "error", 0), "Latest version: - (Check failed)", "最新版本：-（检查失败）"},
      {status("1.19.0", "idle", 0), "Latest version: Waiting to check", "最新版本：等待检查"},
      {status("1.19.0", "Checking", 0), "Latest version: Waiting to check", "最新版本：等待检查"},
      {status("1.19.0", "", 0), "Latest version: Waiting to check", "最新版本：等待检查"},
      {status("1.19.0", "paused", 40), "Latest version: Waiting to check", "最新版本：等待检查"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.state);
    EXPECT_EQ(version_lines(c.status, true).latest, c.english);
    EXPECT_EQ(version_lines(c.status, false).latest, c.chinese);
  }
}

// An empty current version reads "-" in either language.
TEST(TrayTexts, CurrentVersionLine) {
  EXPECT_EQ(version_lines({"", "", "idle", 0}, true),
            (VersionLines{"Current version: -", "Latest version: Waiting to check"}));
  EXPECT_EQ(version_lines({"1.18.0", "", "idle", 0}, false).current, "当前版本：1.18.0");
  EXPECT_EQ(version_lines({"", "", "idle", 0}, false).current, "当前版本：-");
}

// parse_status accepts only an object with all four members of the right types, with the progress
// an integer from 0 to 255; extra members are ignored. Any wrong type, missing member or
// non-object payload gives nullopt.
TEST(TrayTexts, StatusPayloads) {
  const Json good = {{"currentVersion", "1.18.0"},
                     {"latestVersion", "1.19.0"},
                     {"state", "downloading"},
                     {"downloadProgress", 37}};
  EXPECT_EQ(parse_status(good), status("1.19.0", "downloading", 37));
  Json extra = good;
  extra["channel"] = "beta";
  EXPECT_EQ(parse_status(extra), status("1.19.0", "downloading", 37)) << "extra members ignored";
  Json edge = good;
  edge["downloadProgress"] = 255;
  EXPECT_EQ(parse_status(edge), status("1.19.0", "downloading", 255));

  const std::vector<std::pair<std::string, Json>> broken = {
      {"currentVersion", nullptr}, {"latestVersion", 119},        {"state", true},
      {"downloadProgress", "37"},  {"downloadProgress", 37.5},    {"downloadProgress", -1},
      {"downloadProgress", 256},   {"downloadProgress", nullptr},
  };
  for (const auto& [key, value] : broken) {
    Json payload = good;
    payload[key] = value;
    EXPECT_EQ(parse_status(payload), std::nullopt) << payload.dump();
  }
  for (const char* key : {"currentVersion", "latestVersion", "state", "downloadProgress"}) {
    Json payload = good;
    payload.erase(key);
    EXPECT_EQ(parse_status(payload), std::nullopt) << "without " << key;
  }
  for (const Json& payload : {Json(nullptr), Json("idle"), Json::array({good})}) {
    EXPECT_EQ(parse_status(payload), std::nullopt) << payload.dump();
  }
}

// Starts from the compiled config, so only the identifier and the product name differ.
app::AppConfig config_with(std::string identifier, std::string product_name) {
  app::AppConfig config = app::compiled_config();
  config.identifier = std::move(identifier);
  config.product_name = std::move(product_name);
  return config;
}

// Builds the tray inside a headless run; `body` acts on the main thread.
// Returns the run's exit status.
shell::Result<int> with_tray(const app::AppConfig& config, HeadlessTray& host,
                             const std::function<void(HeadlessBackend&, Tray&)>& body,
                             bool end_run = true) {
  // The Tray is declared before the backend, so it outlives the run its callbacks are registered
  // on.
  Tray tray(config, host);
  shell::Status built;
  HeadlessBackend backend([&](HeadlessBackend& b) {
    // body runs only if attach succeeded. With end_run the loop exits with 7; otherwise the test
    // must end the run itself.
    if (built) body(b, tray);
    if (end_run) b.app().exit(7);
  });
  shell::AppSpec spec;
  spec.identifier = config.identifier;
  spec.main_window = config.main_window;
  // setup always reports success, so a tray failure does not abort the run; it is kept in built
  // and returned after the run.
  spec.setup = [&](shell::App& app) {
    built = tray.attach(app);
    return shell::Status{};
  };
  auto ran = backend.run(std::move(spec));
  // A failed attach is returned in place of the run's exit status.
  if (!built) return std::unexpected(built.error());
  return ran;
}

// Separators read "---", so a whole menu compares as one list.
std::vector<std::string> texts(const HeadlessTray& host) {
  std::vector<std::string> out;
  for (const auto& entry : host.entries()) out.push_back(entry.separator ? "---" : entry.text);
  return out;
}

// With the shipped identifier the test checks the ids, the enabled flags, the English texts and
// the icon's settings. host.calls shows the menu is created before the icon.
TEST(Tray, EnglishMenuForTheShippedIdentifier) {
  HeadlessTray host;
  ASSERT_TRUE(with_tray(app::compiled_config(), host, [&](HeadlessBackend&, Tray& tray) {
    EXPECT_TRUE(tray.english_labels());
    const auto entries = host.entries();
    ASSERT_EQ(entries.size(), 5u);
    const std::vector<std::string> ids = {"tray-current-version", "tray-latest-version", "",
                                          "tray-show", "tray-quit"};
    const std::vector<bool> enabled = {false, false, true, true, true};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].id, ids[i]);
      EXPECT_EQ(entries[i].separator, i == 2);
      if (i != 2) {
        EXPECT_EQ(entries[i].enabled, enabled[i]) << ids[i];
      }
    }
    EXPECT_EQ(texts(host), (std::vector<std::string>{"Current version: 1.18.0",
                                                     "Latest version: Waiting to check", "---",
                                                     "Show Skivra AI", "Quit Skivra AI"}));
    ASSERT_NE(host.icon(), nullptr);
    EXPECT_EQ(host.icon()->id, "main-tray");
    EXPECT_EQ(host.icon()->tooltip, "Skivra");
    EXPECT_FALSE(host.icon()->menu_on_left_click);
  }));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"create_menu", "create_icon"}));
}

// Any other identifier makes every text Chinese, status updates included, and an empty product
// name gives the fallback tooltip "VoxLedger".
TEST(Tray, EveryTextIsChineseForAnotherIdentifier) {
  HeadlessTray host;
  ASSERT_TRUE(with_tray(config_with("io.other", "Other"), host, [&](HeadlessBackend& b, Tray&) {
    EXPECT_EQ(texts(host), (std::vector<std::string>{"当前版本：1.18.0", "最新版本：等待检查",
                                                     "---", "打开 VoxLedger", "退出 VoxLedger"}));
    EXPECT_EQ(host.icon()->tooltip, "Other");
    b.app().emit("desktop-updater-status", {{"currentVersion", "1.18.0"},
                                            {"latestVersion", "1.19.0"},
                                            {"state", "installing"},
                                            {"downloadProgress", 100}});
    EXPECT_EQ(texts(host)[1], "最新版本：1.19.0（100%，安装中）");
  }));
  HeadlessTray unnamed;
  ASSERT_TRUE(with_tray(config_with("io.other", ""), unnamed, [&](HeadlessBackend&, Tray&) {
    EXPECT_EQ(unnamed.icon()->tooltip, "VoxLedger");
  }));
}

// The first event shows that an empty current version reads "-". Afterwards, payloads that miss a
// member, carry a mistyped progress or are not objects leave both lines as the last good status
// set them.
TEST(Tray, StatusEventsChangeTheVersionLinesAndBadOnesAreDropped) {
  HeadlessTray host;
  ASSERT_TRUE(with_tray(app::compiled_config(), host, [&](HeadlessBackend& b, Tray&) {
    const auto send = [&](const Json& payload) { b.app().emit("desktop-updater-status", payload); };
    send({{"currentVersion", ""},
          {"latestVersion", ""},
          {"state", "idle"},
          {"downloadProgress", 0}});
    EXPECT_EQ(texts(host)[0], "Current version: -");
    EXPECT_EQ(texts(host)[1], "Latest version: Waiting to check");
    send({{"currentVersion", "1.18.0"},
          {"latestVersion", "1.19.0"},
          {"state", "downloading"},
          {"downloadProgress", 37}});
    EXPECT_EQ(texts(host)[1], "Latest version: 1.19.0 (37%)");
    // No downloadProgress member, so the whole payload is dropped.
    send({{"currentVersion", "9"}, {"latestVersion", "9"}, {"state", "ready"}});
    send({{"currentVersion", "9"},
          {"latestVersion", "9"},
          {"state", "ready"},
          {"downloadProgress", "100"}});
    send("garbage");
    EXPECT_EQ(texts(host)[0], "Current version: 1.18.0");
    EXPECT_EQ(texts(host)[1], "Latest version: 1.19.0 (37%)");
    // A refused text change is ignored; the listener stays.
    host.fail("set_text", "menu gone");
    send({{"currentVersion", "1"},
          {"latestVersion", "2"},
          {"state", "error"},
          {"downloadProgress", 0}});
    host.fail("set_text", "");
    send({{"currentVersion", "1"},
          {"latestVersion", "2"},
          {"state", "error"},
          {"downloadProgress", 0}});
    EXPECT_EQ(texts(host)[1], "Latest version: 2 (Check failed)");
  }));
}

// A failure at either creation step comes back from attach unchanged and leaves no icon.
TEST(Tray, BuildFailuresEndTheBuild) {
  for (const std::string operation : {"create_menu", "create_icon"}) {
    HeadlessTray host;
    host.fail(operation, "no tray here");
    EXPECT_EQ(with_tray(app::compiled_config(), host, [](HeadlessBackend&, Tray&) {}),
              std::unexpected(std::string("no tray here")));
    EXPECT_EQ(host.icon(), nullptr);
  }
}

// Show makes a hidden, minimized window visible, restored and focused. When showing fails, the
// window stays hidden and the run goes on, and an unknown entry id does nothing.
TEST(Tray, ShowBringsTheWindowForwardAndItsFailureIsIgnored) {
  HeadlessTray host;
  ASSERT_TRUE(with_tray(app::compiled_config(), host, [&](HeadlessBackend& b, Tray&) {
    HeadlessWindow& w = *b.window("main");
    ASSERT_TRUE(w.hide());
    w.minimize();
    host.choose("tray-show");
    EXPECT_TRUE(*w.is_visible());
    EXPECT_FALSE(w.minimized());
    EXPECT_TRUE(w.focused());

    ASSERT_TRUE(w.hide());
    w.fail("show", "denied");
    host.choose("tray-show");  // ignored, nothing breaks
    EXPECT_FALSE(*w.is_visible());
    host.choose("tray-nothing");
  }));
}

// end_run is false, so the only exit is the quit entry's, which must give status 0 even with the
// window hidden.
TEST(Tray, QuitEndsTheRunWithStatusZeroWhileTheWindowIsHidden) {
  HeadlessTray host;
  const auto status = with_tray(
      app::compiled_config(), host,
      [&](HeadlessBackend& b, Tray&) {
        ASSERT_TRUE(b.window("main")->hide());
        host.choose("tray-quit");
      },
      /*end_run=*/false);
  EXPECT_EQ(status, 0);
}

TEST(Tray, OnlyLeftClicksReleasedAndLeftDoubleClicksFocusTheWindow) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  struct Case {
    TrayIconEvent event;
    bool focuses;
  };
  // Each event starts from a hidden window; only a released left click and a left double click
  // make it visible and focused.
  const std::vector<Case> cases = {
      {{Kind::kClick, Button::kLeft, true}, true},
      {{Kind::kDoubleClick, Button::kLeft, false}, true},
      {{Kind::kClick, Button::kLeft, false}, false},
      {{Kind::kClick, Button::kRight, true}, false},
      {{Kind::kClick, Button::kMiddle, true}, false},
      {{Kind::kDoubleClick, Button::kRight, false}, false},
      {{Kind::kEnter, Button::kNone, false}, false},
      {{Kind::kMove, Button::kNone, false}, false},
      {{Kind::kLeave, Button::kNone, false}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    HeadlessTray host;
    ASSERT_TRUE(with_tray(app::compiled_config(), host, [&](HeadlessBackend& b, Tray&) {
      HeadlessWindow& w = *b.window("main");
      ASSERT_TRUE(w.hide());
      host.mouse(cases[i].event);
      EXPECT_EQ(*w.is_visible(), cases[i].focuses);
      EXPECT_EQ(w.focused(), cases[i].focuses);
    }));
  }
}

}  // namespace
}  // namespace skivra::tray
