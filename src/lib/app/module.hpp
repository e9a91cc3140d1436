// One feature of the desktop program as the composition root sees it: the
// commands it answers and what it does with the running application. A new
// feature is one more `add` line in the root's module list.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "lib/bridge/commands.hpp"
#include "shell/shell.hpp"

namespace skivra::app {

class Module {
 public:
  virtual ~Module() = default;
  // Adds the feature's command bodies. Once, before the application runs.
  virtual void register_commands(bridge::CommandRouter&) {}
  // Main thread, from the setup hook, once the main window exists. An error
  // ends start-up.
  virtual shell::Status attach(shell::App&) { return {}; }
  // Main thread, when the event loop has ended (or start-up failed after
  // setup began) and the application still exists: takes back what `attach`
  // handed out and stops running work. May come without an `attach`.
  virtual void detach() {}
};

// The program's modules in attach order. A module may hold references to
// those added before it, so they are detached and destroyed in reverse order.
class ModuleList {
 public:
  ModuleList() = default;
  ModuleList(const ModuleList&) = delete;
  ModuleList& operator=(const ModuleList&) = delete;
  ~ModuleList();

  template <class M, class... Args>
  M& add(Args&&... args) {
    auto module = std::make_unique<M>(std::forward<Args>(args)...);
    M& added = *module;
    modules_.push_back(std::move(module));
    return added;
  }

  void register_commands(bridge::CommandRouter& router) const;
  // In order; stops at the first failure.
  shell::Status attach(shell::App& app) const;
  // Every module, last added first.
  void detach() const;

 private:
  std::vector<std::unique_ptr<Module>> modules_;
};

}  // namespace skivra::app
