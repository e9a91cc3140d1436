// A module for tests that writes every step it takes to a log.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lib/app/module.hpp"

namespace skivra::app {

// Logs "attach <name>", "detach <name>" and "destroy <name>"; answers
// `attach` with `attached`.
class RecordingModule final : public Module {
 public:
  RecordingModule(std::string name, std::vector<std::string>& log, shell::Status attached = {})
      : name_(std::move(name)), log_(log), attached_(std::move(attached)) {}
  ~RecordingModule() override { log_.push_back("destroy " + name_); }

  shell::Status attach(shell::App&) override {
    log_.push_back("attach " + name_);
    return attached_;
  }
  void detach() override { log_.push_back("detach " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  shell::Status attached_;
};

}  // namespace skivra::app
