// Which application a notification is shown for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skivra::notify {

// Windows Powershell's application user model id: Windows shows toasts only
// for registered applications, and a development build is not registered.
inline constexpr std::string_view kPowerShellAppId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// The Windows toast identifier: PowerShell's for an executable run from a
// build folder (".../target/debug" or ".../target/release") or of unknown
// location, else the installed program's `identifier`. Both separators count,
// so the rule is the same wherever it is tested. On Linux notifications name
// the desktop entry, which is the identifier itself.
std::string toast_app_id(const std::optional<std::string>& executable, std::string_view identifier);

}  // namespace skivra::notify
