#pragma once
// Meeting analysis as a job of the server's queue: kind "analysis", payload
// {"meeting": "<token>"}. Whatever finishes a transcript (a recording, an
// import, an edit) enqueues one; the runner's workers run the pipeline.

#include <memory>
#include <string>
#include <string_view>

#include "analysis/engine.hpp"
#include "api/services.hpp"

namespace skivra::server::analysis {

inline constexpr std::string_view kJobKind = "analysis";

std::string job_payload(std::string_view meeting_token);
// The meeting token of a payload, or kBadPayload.
Result<std::string> meeting_of(std::string_view payload);

// Registers the handler on services.jobs; before the runner starts.
void add_job(api::Services& services, std::shared_ptr<const Engine> engine);

Result<std::int64_t> enqueue_analysis(jobs::Runner& runner, std::string_view meeting_token);

}  // namespace skivra::server::analysis
