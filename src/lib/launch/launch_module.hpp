// The launch feature as one module: the launch report and the pending
// checkout link with their commands, this process's deep links and what a
// second launch hands over.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "lib/app/config.hpp"
#include "lib/app/module.hpp"
#include "lib/launch/deep_links.hpp"
#include "lib/launch/launch_commands.hpp"
#include "lib/launch/launch_info.hpp"
#include "lib/launch/startup.hpp"

namespace skivra::launch {

class LaunchModule final : public app::Module {
 public:
  using AuthCallback = std::function<void(shell::App&, std::string_view url)>;

  // `args` are the process's own, taken before the shell strips its options;
  // `auth_callback` receives the sign-in hand-off links.
  LaunchModule(const app::AppConfig& config, std::vector<std::string> args, base::LogLine log_line,
               AuthCallback auth_callback);

  // take_desktop_launch_info and take_pending_checkout_deep_link.
  void register_commands(bridge::CommandRouter& router) override;
  // Routes the launch's own links and every later one, for the shipped
  // identifier only.
  shell::Status attach(shell::App& app) override;

  // The deep-link facility for the configured schemes.
  std::unique_ptr<shell::Facility> deep_link_facility(std::vector<std::string> schemes);
  // What this process does when another launch hands over.
  SecondInstanceCallback on_second_instance() const;

 private:
  const app::AppConfig& config_;
  base::LogLine log_line_;
  AuthCallback auth_callback_;
  LaunchReport report_;
  PendingCheckoutLink pending_checkout_;
  std::shared_ptr<DeepLinks> deep_links_;
};

}  // namespace skivra::launch
