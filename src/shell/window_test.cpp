// The window calls every backend shares: a destroyed window refuses them all
// before any backend code runs; a live one hands each to its backend as is.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace skivra::shell {
namespace {

// A backend whose operations record their name and answer with `answer`:
// nothing means success.
class ScriptedWindow final : public Window {
 public:
  // Every window in these tests carries the label "scripted", which the destroyed-window test
  // checks is still readable after destruction.
  ScriptedWindow() : Window("scripted") {}
  // Exposes the protected mark_destroyed so a test can put the window in the state a backend
  // leaves it in once the native window is gone; nothing here can undo it.
  void destroy() { mark_destroyed(); }

  // Mutable because the const getters record through value(), which is itself const.
  mutable std::vector<std::string> calls;
  // When set, every operation still records its name but then fails with this text; when unset,
  // getters return the fixed defaults given in each override.
  std::optional<std::string> answer;

 protected:
  Status show_impl() override { return status("show"); }
  Status hide_impl() override { return status("hide"); }
  Result<bool> is_visible_impl() const override { return value("is_visible", true); }
  Status unminimize_impl() override { return status("unminimize"); }
  Status set_focus_impl() override { return status("set_focus"); }
  Result<Position> outer_position_impl() const override {
    return value("outer_position", Position{});
  }
  Status set_outer_position_impl(Position) override { return status("set_outer_position"); }
  Result<Size> inner_size_impl() const override { return value("inner_size", Size{}); }
  Status set_inner_size_impl(Size) override { return status("set_inner_size"); }
  Result<bool> is_maximized_impl() const override { return value("is_maximized", false); }
  Status set_maximized_impl(bool) override { return status("set_maximized"); }
  Result<bool> is_fullscreen_impl() const override { return value("is_fullscreen", false); }
  Status set_fullscreen_impl(bool) override { return status("set_fullscreen"); }
  Result<bool> is_resizable_impl() const override { return value("is_resizable", true); }
  Status set_resizable_impl(bool) override { return status("set_resizable"); }
  Result<bool> is_always_on_top_impl() const override { return value("is_always_on_top", false); }
  Status set_always_on_top_impl(bool) override { return status("set_always_on_top"); }
  Result<double> scale_factor_impl() const override { return value("scale_factor", 1.0); }
  Result<std::optional<Monitor>> current_monitor_impl() const override {
    return value("current_monitor", std::optional<Monitor>{});
  }

 private:
  // Records the call before looking at `answer`, so even a failing backend shows that the call
  // reached it.
  template <class T>
  Result<T> value(const char* operation, T result) const {
    calls.emplace_back(operation);
    if (answer) return std::unexpected(*answer);
    return result;
  }
  // The non-const counterpart of value() for actions and setters, which return an empty Status on
  // success.
  Status status(const char* operation) {
    calls.emplace_back(operation);
    if (answer) return std::unexpected(*answer);
    return {};
  }
};

// Pairs the name the scripted backend records with a call through the public Window API, so a test
// can check both the result and which `*_impl` ran.
struct Operation {
  const char* name;
  // The call's error text; nothing when it succeeded.
  std::function<std::optional<std::string>(Window&)> call;
};

// Turns any result into its error text or nothing, so getters and setters compare against the same
// optional.
template <class T>
std::optional<std::string> error_of(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// One entry per guarded public call except outer_size, whose `*_impl` ScriptedWindow does not
// override; each name must match the text its override records. A new Window call needs an entry
// here to be covered.
std::vector<Operation> operations() {
  return {
      {"show", [](Window& w) { return error_of(w.show()); }},
      {"hide", [](Window& w) { return error_of(w.hide()); }},
      {"is_visible", [](Window& w) { return error_of(w.is_visible()); }},
      {"unminimize", [](Window& w) { return error_of(w.unminimize()); }},
      {"set_focus", [](Window& w) { return error_of(w.set_focus()); }},
      {"outer_position", [](Window& w) { return error_of(w.outer_position()); }},
      {"set_outer_position",
       [](Window& w) {
         // The argument values are arbitrary; the scripted overrides ignore them.
         return error_of(w.set_outer_position({5, 6}));
       }},
      {"inner_size", [](Window& w) { return error_of(w.inner_size()); }},
      {"set_inner_size",
       [](Window& w) {
         return error_of(w.set_inner_size({300, 200}));
       }},
      {"is_maximized", [](Window& w) { return error_of(w.is_maximized()); }},
      {"set_maximized", [](Window& w) { return error_of(w.set_maximized(true)); }},
      {"is_fullscreen", [](Window& w) { return error_of(w.is_fullscreen()); }},
      {"set_fullscreen", [](Window& w) { return error_of(w.set_fullscreen(true)); }},
      {"is_resizable", [](Window& w) { return error_of(w.is_resizable()); }},
      {"set_resizable", [](Window& w) { return error_of(w.set_resizable(false)); }},
      {"is_always_on_top", [](Window& w) { return error_of(w.is_always_on_top()); }},
      {"set_always_on_top", [](Window& w) { return error_of(w.set_always_on_top(true)); }},
      {"scale_factor", [](Window& w) { return error_of(w.scale_factor()); }},
      {"current_monitor", [](Window& w) { return error_of(w.current_monitor()); }},
  };
}

// Runs every operation twice: with no answer it expects no error, and with "backend says no" it
// expects that text unchanged. `calls` must hold exactly the operation's own name, which shows one
// backend call per public call and that, say, hide does not reach show_impl.
TEST(Window, ALiveWindowHandsEveryCallToItsBackend) {
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>{}, std::optional<std::string>{"backend says no"}}) {
    for (const auto& operation : operations()) {
      // A fresh window per operation, so `calls` holds only this operation's record.
      ScriptedWindow window;
      window.answer = answer;
      EXPECT_EQ(operation.call(window), answer) << operation.name;
      EXPECT_EQ(window.calls, std::vector<std::string>{operation.name}) << operation.name;
    }
  }
}

TEST(Window, ADestroyedWindowRefusesEveryCallBeforeItsBackendRuns) {
  for (const auto& operation : operations()) {
    ScriptedWindow window;
    ASSERT_FALSE(window.destroyed());
    window.destroy();
    EXPECT_TRUE(window.destroyed());
    // The guard answers with kWindowDestroyed, and the empty `calls` on the next line shows it
    // returned before any backend code ran.
    EXPECT_EQ(operation.call(window), std::string(kWindowDestroyed)) << operation.name;
    EXPECT_TRUE(window.calls.empty()) << operation.name;
    EXPECT_EQ(window.label(), "scripted") << operation.name;
  }
}

// With no override, the base outer_size_impl refuses; once destroyed, the destroyed check answers
// first and the default is never reached.
TEST(Window, OuterSizeIsRefusedByABackendThatCannotReadIt) {
  ScriptedWindow window;
  auto size = window.outer_size();
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error(), "Reading the outer size is not supported");
  window.destroy();
  EXPECT_EQ(window.outer_size().error(), kWindowDestroyed);
}

}  // namespace
}  // namespace skivra::shell
