/*
 * Builds one JSON line per event: ts, level and event first, then the caller's fields. The
 * finished text goes to the sink under a mutex, so lines from concurrent writers reach it one at a
 * time.
 */
#include "log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace skivra::server {
namespace {

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  // Milliseconds within the current second, appended after the seconds strftime formats, as in
  // ".678Z".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

constexpr std::string_view level_name(Level level) {
  switch (level) {
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
  }
  // Reached only for a value outside the enum's named cases.
  return "info";
}

}  // namespace

void Logger::write(Level level, std::string_view event, nlohmann::json fields) {
  nlohmann::ordered_json line = {
      {"ts", timestamp()}, {"level", level_name(level)}, {"event", event}};
  if (fields.is_object()) {
    // Fields are assigned after ts, level and event, so a field of the same name replaces them;
    // fields that are not an object are dropped.
    for (auto& [key, value] : fields.items()) line[key] = std::move(value);
  }
  const std::string text =
      line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // Formatting happens outside the lock; only the sink call is serialised.
  std::lock_guard lock(mutex_);
  sink_(text);
}

}  // namespace skivra::server
