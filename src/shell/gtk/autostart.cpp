/*
 * Manages a freedesktop autostart entry file. The setting counts as enabled when the entry exists
 * as a regular file. Enabling writes a fresh entry that points at this executable, through a
 * temporary file that is then renamed; disabling removes the file. invoke maps the three page
 * commands onto these and passes any other command to Facility::invoke.
 */
#include "shell/gtk/autostart.hpp"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace skivra::shell::gtk {
namespace {

// Desktop-entry Exec quoting: the path goes in double quotes with `"`, `` ` ``,
// `$` and `\` escaped, and `%` doubled so it is not read as a field code.
std::string quote_exec(const std::string& path) {
  // Example: /opt/a$b%c becomes "/opt/a\$b%%c", with the surrounding double quotes included.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// Writes through a temporary file so a crash never leaves half an entry.
Status write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  // create_directories sets no error when the directory already exists.
  std::filesystem::create_directories(path.parent_path(), error);
  if (error)
    return std::unexpected("Failed to create " + path.parent_path().string() + ": " +
                           error.message());
  const auto temporary = path.string() + ".tmp";
  {
    // The inner scope closes the stream before the rename, so the whole text is in the file when
    // it takes the entry's name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // The stream turns false if it failed to open or if the write or flush failed.
    if (!out) return std::unexpected("Failed to write " + temporary);
  }
  // The rename stays within one directory, so an existing entry is replaced in a single step. On
  // failure the temporary file is removed.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return std::unexpected("Failed to write " + path.string() + ": " + error.message());
  }
  return {};
}

}  // namespace

std::string autostart_entry(std::string_view name, const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(name) +
         "\n"
         "Exec=" +
         quote_exec(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartFacility::AutostartFacility(std::filesystem::path entry, std::string name,
                                     std::filesystem::path executable)
    : entry_(std::move(entry)), name_(std::move(name)), executable_(std::move(executable)) {}

Result<bool> AutostartFacility::is_enabled() const {
  std::error_code error;
  // A missing file gives false, with no error or with no_such_file_or_directory; both read as
  // disabled. Any other error is reported.
  const bool exists = std::filesystem::is_regular_file(entry_, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected("Failed to read " + entry_.string() + ": " + error.message());
  }
  return exists;
}

Status AutostartFacility::enable() {
  return write_atomically(entry_, autostart_entry(name_, executable_));
}

Status AutostartFacility::disable() {
  std::error_code error;
  // The error_code overload of remove returns false with no error when the file is absent, so
  // disabling twice succeeds.
  std::filesystem::remove(entry_, error);
  if (error) return std::unexpected("Failed to remove " + entry_.string() + ": " + error.message());
  return {};
}

Result<Json> AutostartFacility::invoke(std::string_view command, const Json& args) {
  if (command == "is_enabled") {
    auto enabled = is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  }
  if (command == "enable" || command == "disable") {
    // Both commands return a Status. On success the page gets JSON null, and on failure it gets
    // the error text.
    auto changed = command == "enable" ? enable() : disable();
    if (!changed) return std::unexpected(changed.error());
    return Json(nullptr);
  }
  return Facility::invoke(command, args);
}

std::unique_ptr<Facility> make_autostart(std::filesystem::path entry, std::string name) {
  std::error_code error;
  // The executable is found through the /proc/self/exe link. If that can't be read, there is no
  // autostart facility and the result is null.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return nullptr;
  return std::make_unique<AutostartFacility>(std::move(entry), std::move(name),
                                             std::move(executable));
}

}  // namespace skivra::shell::gtk
