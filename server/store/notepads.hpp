#pragma once
// Each user's own notes on a meeting, kept as the editor's JSON document.
// Reading needs the right to see the meeting, writing the right to change
// it (kForbidden otherwise); the notes of one user are never shown to
// another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"
#include "store/meetings.hpp"

namespace skivra::server::store {

struct Notepad {
  std::string content;  // a JSON object as text
  std::int64_t updated_at = 0;
};

class Notepads {
 public:
  explicit Notepads(Database& database) : database_(database) {}

  // The caller's notes on the meeting; nothing when they wrote none yet.
  Result<std::optional<Notepad>> read(const Caller& caller, std::string_view token);
  // Replaces the caller's notes; `content` must be a JSON object (kInvalid).
  Result<void> write(const Caller& caller, std::string_view token, std::string_view content,
                     std::int64_t now);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
