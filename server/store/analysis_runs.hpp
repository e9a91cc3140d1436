#pragma once
// Bookkeeping of meeting analysis: the lease that keeps two runs of one
// meeting from interleaving, and the reason each part of the last run that
// did not land failed. The results themselves are the meeting's summary,
// outline and insights (meetings.hpp).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace skivra::server::store {

class AnalysisRuns {
 public:
  explicit AnalysisRuns(Database& database) : database_(database) {}

  // Takes or extends the meeting's lease for `holder` until now_ms +
  // lease_ms. False while another holder's lease lasts.
  Result<bool> hold(std::int64_t meeting_id, std::string_view holder, std::int64_t now_ms,
                    std::int64_t lease_ms);
  // Gives the lease up, if `holder` still has it.
  Result<void> release(std::int64_t meeting_id, std::string_view holder);

  Result<void> record_failure(std::int64_t meeting_id, std::string_view part,
                              std::string_view reason, std::int64_t now);
  Result<void> clear_failure(std::int64_t meeting_id, std::string_view part);
  // Part -> reason.
  Result<std::map<std::string, std::string>> failures(std::int64_t meeting_id);

 private:
  Database& database_;
};

}  // namespace skivra::server::store
