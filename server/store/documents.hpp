#pragma once
// Stored JSON documents: the AI summary settings and the analytics events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace skivra::server::store {

class Templates {
 public:
  explicit Templates(Database& database) : database_(database) {}
  Result<std::optional<std::string>> get(std::int64_t workspace_id, std::int64_t user_id);
  Result<void> put(std::int64_t workspace_id, std::int64_t user_id, std::string_view settings,
                   std::int64_t now);

 private:
  Database& database_;
};

struct AnalyticsEvent {
  // What the event takes in the database, roughly: its texts and the row.
  std::int64_t stored_bytes() const;

  std::int64_t id = 0;
  std::string name;
  std::string properties;  // JSON object text
  std::int64_t occurred_at_ms = 0;
  std::int64_t received_at_ms = 0;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> profile_id;  // the analytics client's profile, if it sent one
};

class Analytics {
 public:
  explicit Analytics(Database& database) : database_(database) {}
  // Stores the whole batch or nothing.
  Result<void> add(const std::vector<AnalyticsEvent>& events);
  // Events with an id above `after_id`, oldest first; `name` filters when set.
  Result<std::vector<AnalyticsEvent>> list(const std::optional<std::string>& name,
                                           std::int64_t after_id, int limit);
  // Deletes the events received before `received_before_ms`, then the oldest
  // until the rest take at most `keep_bytes`; returns the bytes kept.
  Result<std::int64_t> forget(std::int64_t received_before_ms, std::int64_t keep_bytes);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
