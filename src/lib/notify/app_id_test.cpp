/*
 * Table test of the toast identifier covering both path separators, an unknown path and near
 * misses. The near misses include build folders not directly above the executable, reversed order,
 * a capitalised "Release", a folder merely ending in "target", and a bare file name.
 */
#include "lib/notify/app_id.hpp"

#include <gtest/gtest.h>

namespace skivra::notify {
namespace {

TEST(ToastAppId, BuildFoldersUseThePowerShellIdentifier) {
  const std::string powershell(kPowerShellAppId);
  struct Case {
    std::optional<std::string> executable;
    std::string expected;
  };
  const Case cases[] = {
      {R"(C:\src\skivra\target\release\skivra.exe)", powershell},
      {R"(C:\src\skivra\target\debug\skivra.exe)", powershell},
      {"/home/dev/skivra/target/release/skivra", powershell},
      {std::nullopt, powershell},
      {R"(C:\Program Files\Skivra\skivra.exe)", "io.skivra"},
      {R"(C:\src\target\release\bin\skivra.exe)", "io.skivra"},
      {R"(C:\src\release\target\skivra.exe)", "io.skivra"},
      {R"(C:\src\target\Release\skivra.exe)", "io.skivra"},
      {R"(C:\src\mytarget\release\skivra.exe)", "io.skivra"},
      {"skivra.exe", "io.skivra"},
  };
  for (const auto& c : cases) {
    // The streamed path, or "(unknown)", names the failing case.
    EXPECT_EQ(toast_app_id(c.executable, "io.skivra"), c.expected)
        << c.executable.value_or("(unknown)");
  }
}

}  // namespace
}  // namespace skivra::notify
