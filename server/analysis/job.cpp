/*
 * Ties meeting analysis to the job queue. Payloads are built and parsed as a small JSON object
 * that names the meeting token. The one registered handler parses each job, runs the pipeline on
 * that meeting with the queue's stop signal, and logs the counts the pipeline reports. The
 * pipeline is built once, at registration, and every job reuses it.
 */
#include "analysis/job.hpp"

#include <nlohmann/json.hpp>

#include "analysis/pipeline.hpp"

namespace skivra::server::analysis {

std::string job_payload(std::string_view meeting_token) {
  return nlohmann::json{{"meeting", meeting_token}}.dump();
}

Result<std::string> meeting_of(std::string_view payload) {
  // Parsing without exceptions yields a discarded value on malformed text; that value is not an
  // object, so it reports kBadPayload.
  const auto parsed = nlohmann::json::parse(payload, nullptr, false);
  if (!parsed.is_object()) return std::unexpected(std::string(analysis_error::kBadPayload));
  // A missing key defaults to null, which fails the string check just as a non-string or empty
  // token does.
  const auto token = parsed.value("meeting", nlohmann::json());
  if (!token.is_string() || token.get<std::string>().empty()) {
    return std::unexpected(std::string(analysis_error::kBadPayload));
  }
  return token.get<std::string>();
}

void add_job(api::Services& services, std::shared_ptr<const Engine> engine) {
  // The lambda captures engine, which keeps the shared engine alive as long as the handler, since
  // the pipeline receives only the dereferenced object.
  auto pipeline = std::make_shared<Pipeline>(services.database, *engine, services.clock_ms);
  services.jobs->handle(
      std::string(kJobKind),
      [&services, engine, pipeline](const jobs::Job& job,
                                    jobs::Context& context) -> std::expected<void, std::string> {
        auto token = meeting_of(job.payload);
        if (!token) return std::unexpected(token.error());
        // The job's id names the run: a retry of the same job after its
        // worker died takes the meeting back at once.
        auto report = pipeline->run(*token, "job " + std::to_string(job.id),
                                    [&context] { return context.should_stop(); });
        if (!report) return std::unexpected(report.error());
        services.log.info("analysis.done", {{"job", job.id},
                                            {"landed", report->landed},
                                            {"failed", report->failed},
                                            {"skipped", report->skipped}});
        return {};
      });
}

Result<std::int64_t> enqueue_analysis(jobs::Runner& runner, std::string_view meeting_token) {
  return runner.enqueue(kJobKind, job_payload(meeting_token));
}

}  // namespace skivra::server::analysis
