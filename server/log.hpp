#pragma once
// One JSON object per line on standard error:
//   {"ts":"2025-01-02T03:04:05.678Z","level":"info","event":"http.request",...}
// Secrets never go in here; the only exception is the local-mode e-mail code,
// which is meant for the person running the server.

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace skivra::server {

enum class Level { kInfo, kWarn, kError };

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  Logger();  // writes to standard error
  explicit Logger(Sink sink) : sink_(std::move(sink)) {}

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
  Sink sink_;
};

}  // namespace skivra::server
