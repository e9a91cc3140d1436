#pragma once
// One JSON object per line on standard error:
//   {"ts":"2025-01-02T03:04:05.678Z","level":"info","event":"http.request",...}
// Secrets never go in here; the only exception is the local-mode e-mail code,
// which is meant for the person running the server.

#include <nlohmann/json.hpp>

#include <mutex>
#include <string_view>

#include "base/log.hpp"

namespace skivra::server {

enum class Level { kInfo, kWarn, kError };

// Formats each event as one line and hands it to a base::LogLine.
class Logger {
 public:
  explicit Logger(base::LogLine sink = base::stderr_line) : sink_(std::move(sink)) {}

  void write(Level level, std::string_view event, nlohmann::json fields = nlohmann::json::object());
  void info(std::string_view event, nlohmann::json fields = nlohmann::json::object()) {
    write(Level::kInfo, event, std::move(fields));
  }
  void warn(std::string_view event, nlohmann::json fields = nlohmann::json::object()) {
    write(Level::kWarn, event, std::move(fields));
  }
  void error(std::string_view event, nlohmann::json fields = nlohmann::json::object()) {
    write(Level::kError, event, std::move(fields));
  }

 private:
  std::mutex mutex_;
  base::LogLine sink_;
};

}  // namespace skivra::server
