/*
 * Wires the launch feature into the app: commands over the report and the pending checkout slot,
 * the deep-link facility, setup-time routing and the second-instance callback. All of these share
 * one DeepLinks object.
 */
#include "lib/launch/launch_module.hpp"

#include "lib/launch/second_instance.hpp"

namespace skivra::launch {

LaunchModule::LaunchModule(const app::AppConfig& config, std::vector<std::string> args,
                           base::LogLine log_line, AuthCallback auth_callback)
    : config_(config),
      log_line_(std::move(log_line)),
      auth_callback_(std::move(auth_callback)),
      report_(config),
      deep_links_(std::make_shared<DeepLinks>(std::move(args))) {}

void LaunchModule::register_commands(bridge::CommandRouter& router) {
  register_launch_commands(router, report_, pending_checkout_);
}

shell::Status LaunchModule::attach(shell::App& app) {
  // Other identifiers skip deep links entirely and report success.
  if (config_.identifier != app::kShippedIdentifier) return {};
  return wire_deep_links(app, *deep_links_, {auth_callback_, &pending_checkout_});
}

std::unique_ptr<shell::Facility> LaunchModule::deep_link_facility(
    std::vector<std::string> schemes) {
  return deep_links_->facility(std::move(schemes));
}

SecondInstanceCallback LaunchModule::on_second_instance() const {
  // The callback receives the same DeepLinks object that the facility and attach use.
  return second_instance_callback(deep_links_, log_line_);
}

}  // namespace skivra::launch
