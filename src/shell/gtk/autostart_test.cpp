/*
 * Exercises the autostart facility through its string commands and the free autostart_entry
 * function that builds the entry text. Each test gets its own temporary directory, cleared before
 * use. The first test runs an enable, check and disable round trip into a folder that does not
 * exist yet. The second checks how the Exec path is quoted. The third checks the error text for an
 * unknown command and for a place that cannot be written.
 */
#include "shell/gtk/autostart.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace skivra::shell::gtk {
namespace {

// The process id and the running test's name keep concurrent runs and separate tests out of each
// other's directories. Removing any leftover makes each test start from nothing.
std::filesystem::path fresh_dir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("skivra-autostart-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  return dir;
}

// Returns the whole file as one string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  const auto dir = fresh_dir();
  const auto entry = dir / "autostart" / "io.skivra.desktop";  // the folder does not exist yet
  AutostartFacility facility(entry, "Skivra", "/opt/skivra/bin/skivra");

  EXPECT_EQ(facility.invoke("is_enabled", nullptr), Json(false));
  EXPECT_EQ(facility.invoke("enable", nullptr), Json(nullptr));
  EXPECT_EQ(facility.invoke("is_enabled", nullptr), Json(true));
  // The path needs no escaping, so it appears only wrapped in double quotes on its own Exec line.
  EXPECT_NE(read(entry).find("Exec=\"/opt/skivra/bin/skivra\"\n"), std::string::npos);
  // Enabling must leave no ".tmp" sibling of the entry behind.
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

  EXPECT_EQ(facility.invoke("disable", nullptr), Json(nullptr));
  EXPECT_EQ(facility.invoke("is_enabled", nullptr), Json(false));
  // Disabling twice is not an error.
  EXPECT_EQ(facility.invoke("disable", nullptr), Json(nullptr));
  std::filesystem::remove_all(dir);
}

TEST(Autostart, ExecPathIsQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Inside the quotes, $, backtick, double quote and backslash each gain a leading backslash, and
  // % is doubled. For example, "/srv/100%/skivra" becomes Exec="/srv/100%%/skivra".
  const Case cases[] = {
      {"/opt/My Apps/skivra", "Exec=\"/opt/My Apps/skivra\"\n"},
      {"/home/a$b/`x`/sk\"ivra", "Exec=\"/home/a\\$b/\\`x\\`/sk\\\"ivra\"\n"},
      {"/srv/100%/skivra", "Exec=\"/srv/100%%/skivra\"\n"},
      {"/back\\slash/skivra", "Exec=\"/back\\\\slash/skivra\"\n"},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart_entry("Skivra", c.path);
    EXPECT_NE(entry.find(c.exec), std::string::npos) << entry;
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\nName=Skivra\n")) << entry;
  }
}

TEST(Autostart, UnknownCommandAndUnwritablePlaceAreClearErrors) {
  // Nothing can be created under /proc, so enabling fails at creating the entry's folder.
  AutostartFacility facility("/proc/skivra-cannot-write/autostart/io.skivra.desktop", "Skivra",
                             "/opt/skivra");
  auto unknown = facility.invoke("toggle", nullptr);
  ASSERT_FALSE(unknown);
  // The error names the command as plugin:autostart|toggle.
  EXPECT_EQ(unknown.error(), "Command plugin:autostart|toggle not found");
  auto enabled = facility.invoke("enable", nullptr);
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("Failed to create /proc/skivra-cannot-write/autostart"))
      << enabled.error();
}

}  // namespace
}  // namespace skivra::shell::gtk
