/*
 * Jobs implements jobs::Queue over a Database, leasing one connection per call and keeping no
 * state of its own. Every method that takes a worker acts only while that worker holds the job as
 * running, so a late call from a worker whose lease lapsed changes nothing.
 */
#pragma once
// The job queue in SQLite. Claims are one UPDATE ... RETURNING, so two
// workers (threads or processes sharing the file) never take the same job.

#include "jobs/queue.hpp"
#include "store/database.hpp"

namespace skivra::server::store {

class Jobs final : public jobs::Queue {
 public:
  explicit Jobs(Database& database) : database_(database) {}

  Result<std::int64_t> enqueue(std::string_view kind, std::string_view payload,
                               const jobs::EnqueueOptions& options, std::int64_t now_ms) override;
  Result<std::optional<jobs::Job>> claim(std::string_view worker,
                                         const std::vector<std::string>& kinds, std::int64_t now_ms,
                                         std::int64_t lease_ms) override;
  Result<jobs::Lease> renew(std::int64_t id, std::string_view worker, std::optional<int> progress,
                            std::int64_t now_ms, std::int64_t lease_ms) override;
  Result<bool> complete(std::int64_t id, std::string_view worker, std::int64_t now_ms) override;
  Result<bool> fail(std::int64_t id, std::string_view worker, std::string_view reason,
                    std::int64_t now_ms) override;
  Result<bool> cancelled(std::int64_t id, std::string_view worker, std::int64_t now_ms) override;
  Result<bool> release(std::int64_t id, std::string_view worker) override;
  Result<bool> cancel(std::int64_t id, std::int64_t now_ms) override;
  Result<std::optional<jobs::Job>> get(std::int64_t id) override;

 private:
  // Borrowed, not owned: the Database must outlive this object.
  Database& database_;
};

}  // namespace skivra::server::store
