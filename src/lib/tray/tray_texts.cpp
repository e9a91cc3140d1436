/*
 * Turns the update-status payload from the front end into a TrayUpdateStatus, turns that status
 * into the two tray version lines, and supplies the show and quit labels. parse_status pulls four
 * typed members through small lookup helpers and rejects the whole payload if any one of them is
 * missing or has the wrong type. version_lines picks a table of word pieces for the language and
 * joins them according to the state string. Every function here depends only on its arguments and
 * keeps no state between calls.
 */
#include "lib/tray/tray_texts.hpp"

namespace skivra::tray {
namespace {

// Looks the key up once and returns a pointer into the object, or null when the key is absent, so
// callers can test presence and type without a second lookup.
const shell::Json* member(const shell::Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const shell::Json& object, std::string_view key) {
  const shell::Json* value = member(object, key);
  // A key that holds a number, null or any other non-string counts the same as a missing key.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A whole number from 0 to 255; a fraction, a sign or a text does not fit.
std::optional<std::uint8_t> progress_member(const shell::Json& object, std::string_view key) {
  const shell::Json* value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Unsigned and signed integers are range-checked each in its own width before the narrowing
  // cast, so 300 is refused and -1 is refused rather than wrapping to 255.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > 255) return std::nullopt;
    return static_cast<std::uint8_t>(number);
  }
  const auto number = value->get<std::int64_t>();
  if (number < 0 || number > 255) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

// An empty version shows as a dash, so a line never ends bare after its label.
std::string or_dash(const std::string& version) { return version.empty() ? "-" : version; }

// The pieces the version lines are joined from, per language.
struct Words {
  std::string_view current;
  std::string_view latest;
  std::string_view checking;
  std::string_view waiting;
  std::string_view open;
  std::string_view close;
  std::string_view installing;
  std::string_view up_to_date;
  std::string_view failed;
};

constexpr Words kEnglish{
    "Current version: ", "Latest version: ", "Checking...", "Waiting to check", " (", ")",
    ", Installing",      "Up to date",       "Check failed"};
// Full-width colon, parentheses and comma.
constexpr Words kChinese{"当前版本：", "最新版本：", "检查中...",  "等待检查", "（",
                         "）",         "，安装中",   "已是最新版", "检查失败"};

}  // namespace

std::optional<TrayUpdateStatus> parse_status(const shell::Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto current = string_member(payload, "currentVersion");
  auto latest = string_member(payload, "latestVersion");
  auto state = string_member(payload, "state");
  auto progress = progress_member(payload, "downloadProgress");
  if (!current || !latest || !state || !progress) return std::nullopt;
  return TrayUpdateStatus{std::move(*current), std::move(*latest), std::move(*state), *progress};
}

VersionLines version_lines(const TrayUpdateStatus& status, bool english) {
  // english picks the English table; false picks the Chinese one.
  const Words& w = english ? kEnglish : kChinese;
  const std::string l = or_dash(status.latest_version);
  // bracket builds the latest label, the version and a parenthesised status; for example, latest
  // 1.4.0 while downloading at 37 gives "Latest version: 1.4.0 (37%)" in English.
  const auto bracket = [&](std::string_view inner) {
    return std::string(w.latest) + l + std::string(w.open) + std::string(inner) +
           std::string(w.close);
  };
  const std::string& s = status.state;
  std::string latest;
  if (s == "checking") {
    latest = std::string(w.latest) + std::string(w.checking);
  } else if (s == "available") {
    latest = bracket("0%");  // nothing is downloaded yet
  } else if (s == "downloading") {
    latest = bracket(std::to_string(status.download_progress) + "%");
  } else if (s == "ready") {
    latest = bracket("100%");
  } else if (s == "installing") {
    // Installing comes after a finished download, so it keeps 100% and appends the word, giving
    // "(100%, Installing)" in English.
    latest = bracket("100%" + std::string(w.installing));
  } else if (s == "not-available") {
    latest = bracket(w.up_to_date);
  } else if (s == "error") {
    latest = bracket(w.failed);
  } else {
    latest = std::string(w.latest) + std::string(w.waiting);
  }
  // The current line needs only the version, shown as a dash when it is empty.
  return {std::string(w.current) + or_dash(status.current_version), std::move(latest)};
}

// Both labels are string literals, so the returned views stay valid for the whole run.
std::string_view show_label(bool english) { return english ? "Show Skivra AI" : "打开 VoxLedger"; }

std::string_view quit_label(bool english) { return english ? "Quit Skivra AI" : "退出 VoxLedger"; }

}  // namespace skivra::tray
