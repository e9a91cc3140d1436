// Starting the program with the user's session, through a freedesktop
// autostart entry. Pages reach it as "plugin:autostart|enable|disable|is_enabled".
#pragma once

#include <filesystem>
#include <memory>

#include "shell/shell.hpp"

namespace skivra::shell::gtk {

// The entry's text; `executable` is quoted by the desktop-entry rules.
std::string autostart_entry(std::string_view name, const std::filesystem::path& executable);

class AutostartFacility : public Facility {
 public:
  AutostartFacility(std::filesystem::path entry, std::string name,
                    std::filesystem::path executable);

  std::string_view name() const override { return "autostart"; }
  Status start(App&) override { return {}; }
  std::string_view plugin_area() const override { return "autostart"; }
  Result<Json> invoke(std::string_view command, const Json& args) override;

  Result<bool> is_enabled() const;
  Status enable();
  Status disable();

 private:
  std::filesystem::path entry_;
  std::string name_;
  std::filesystem::path executable_;
};

// The facility for the running program: its own executable, started through `entry`.
std::unique_ptr<Facility> make_autostart(std::filesystem::path entry, std::string name);

}  // namespace skivra::shell::gtk
