#pragma once
// Which workspaces the demo seed has filled, so that running it again adds
// nothing.

#include <cstdint>

#include "store/database.hpp"

namespace skivra::server::store {

class SeedMarks {
 public:
  explicit SeedMarks(Database& database) : database_(database) {}
  Result<bool> seeded(std::int64_t workspace_id);
  Result<void> mark(std::int64_t workspace_id, std::int64_t now);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
