#include "lib/app/module.hpp"

namespace skivra::app {

ModuleList::~ModuleList() {
  while (!modules_.empty()) modules_.pop_back();
}

void ModuleList::register_commands(bridge::CommandRouter& router) const {
  for (const auto& module : modules_) module->register_commands(router);
}

shell::Status ModuleList::attach(shell::App& app) const {
  for (const auto& module : modules_) {
    if (auto attached = module->attach(app); !attached) return attached;
  }
  return {};
}

void ModuleList::detach() const {
  for (auto module = modules_.rbegin(); module != modules_.rend(); ++module) (*module)->detach();
}

}  // namespace skivra::app
