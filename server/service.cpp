/*
 * Builds and starts the whole HTTP service in one pass. Service::start initialises libsodium,
 * fills in default log and clock hooks, prepares the data folder, opens a database pool and binds
 * the listener. It then builds api::Services, the job runner and every route set, starts the job
 * runner, writes the port file and runs the server. Everything made lives in a RunningService, so
 * an early error return destroys what was already built and its destructor calls stop. The first
 * failing step's error string is returned.
 */
#include "service.hpp"

#include <chrono>
#include <fstream>

#include "analysis/job.hpp"
#include "analysis/local_engine.hpp"
#include "api/analytics/analytics_routes.hpp"
#include "api/auth/sign_in.hpp"
#include "api/dev/dev_routes.hpp"
#include "api/library/library_routes.hpp"
#include "api/meeting/meeting_routes.hpp"
#include "api/services.hpp"
#include "api/template/template_routes.hpp"
#include "api/workspaces/workspace_routes.hpp"
#include "crypto/key_file.hpp"
#include "http/server.hpp"
#include "store/accounts.hpp"
#include "store/codes.hpp"
#include "store/data_folder.hpp"
#include "store/database.hpp"
#include "store/jobs.hpp"
#include "store/media_store.hpp"

namespace skivra::server {
namespace {

// No job kind is heavy yet; one worker runs them in turn.
constexpr int kJobWorkers = 1;
// Key size in bytes for read_or_make_key_file.
constexpr std::size_t kPlaybackKeyBytes = 32;

std::int64_t system_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string origin_of(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Writes to a .tmp file and renames it over the target, so a reader waiting for the file never
// reads a half-written port. The inner scope closes the stream before the rename.
std::expected<void, std::string> write_port_file(const std::filesystem::path& file,
                                                 std::uint16_t port) {
  const auto temporary = std::filesystem::path(file.string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << '\n';
    if (!out) return std::unexpected("cannot write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) return std::unexpected("cannot write " + file.string() + ": " + ec.message());
  return {};
}

// Members are destroyed in reverse order: http_ first, then the speech endpoint, router, services,
// jobs and database, with the owned log last. Each part is therefore destroyed before what it
// uses.
class RunningService final : public Service {
 public:
  std::uint16_t port() const override { return http_->port(); }

  // Streams are closed first and the HTTP server is stopped before the endpoint it hands sockets
  // to, then jobs are stopped. Null checks are needed because the destructor also calls stop after
  // a start that failed part way.
  void stop() override {
    if (speech_stream) speech_stream->close_streams();
    if (http_) http_->stop();
    if (speech_stream) speech_stream->stop();
    if (job_runner) job_runner->stop();
  }

  ~RunningService() override { stop(); }

  std::unique_ptr<Logger> owned_log;
  std::unique_ptr<store::Database> database;
  std::unique_ptr<store::Jobs> job_queue;
  std::unique_ptr<jobs::Runner> job_runner;
  std::unique_ptr<api::Services> services;
  std::unique_ptr<http::CorsPolicy> cors;
  http::Router router;
  std::unique_ptr<StreamEndpoint> speech_stream;  // outlives the server that hands it sockets
  std::unique_ptr<http::HttpServer> http_;
};

}  // namespace

std::expected<std::unique_ptr<Service>, std::string> Service::start(const Options& options,
                                                                    Hooks hooks) {
  // A steady clock is used for the startup_ms timing logged at the end.
  const auto started = std::chrono::steady_clock::now();
  if (!crypto::init()) return std::unexpected("libsodium could not be initialised");
  auto service = std::make_unique<RunningService>();
  // A logger supplied by the caller is used as is; otherwise the service owns one.
  if (hooks.log == nullptr) {
    service->owned_log = std::make_unique<Logger>();
    hooks.log = service->owned_log.get();
  }
  if (!hooks.clock_ms) hooks.clock_ms = system_clock_ms;
  Logger& log = *hooks.log;

  if (auto folder = store::prepare_data_folder(options.data_dir); !folder) {
    return std::unexpected(folder.error());
  }

  // A connection for every thread that may hold one: I/O, password workers,
  // job workers and the lease keeper, and one for start-up.
  const int pool = options.io_threads + options.workers + kJobWorkers + 2;
  auto database = store::Database::open(options.data_dir / "skivra.db", pool);
  if (!database) return std::unexpected(database.error());
  service->database = std::move(*database);

  http::ListenConfig listen{.address = options.host,
                            .port = options.port,
                            .io_threads = options.io_threads,
                            .workers = options.workers,
                            .max_connections = options.max_connections,
                            .limits = http::Limits{.max_body = options.max_body}};
  // Bound first: the public origin may need the port the system chose.
  std::vector<std::string> origins = options.cors_origins;
  // The desktop app's origin is always allowed.
  origins.emplace_back(kDesktopAppOrigin);
  // A policy with no origins is passed to bind and then overwritten in place once the port, and so
  // the public URL, is known.
  service->cors = std::make_unique<http::CorsPolicy>(std::vector<std::string>{}, options.local);
  auto http = http::HttpServer::bind(listen, service->router, *service->cors,
                                     [&log](const http::AccessEntry& entry) {
                                       log.info("http.request", {{"method", entry.method},
                                                                 {"path", entry.path},
                                                                 {"status", entry.status},
                                                                 {"ms", entry.milliseconds}});
                                     });
  if (!http) return std::unexpected(http.error());
  service->http_ = std::move(*http);
  const std::uint16_t port = service->http_->port();
  // Without a configured public URL, the bound host and actual port are used.
  const std::string public_url = options.public_url.value_or(origin_of(options.host, port));
  origins.push_back(public_url);
  *service->cors = http::CorsPolicy(std::move(origins), options.local);

  api::Settings settings;
  settings.local = options.local;
  settings.public_url = public_url;
  settings.code_ttl_seconds = options.code_ttl_seconds;
  settings.password_cost = hooks.password_cost;
  settings.analytics = options.analytics;
  settings.email_per_client.capacity = options.email_requests_per_hour;
  service->services =
      std::make_unique<api::Services>(*service->database, settings, log, hooks.clock_ms);
  api::Services& services = *service->services;
  service->job_queue = std::make_unique<store::Jobs>(*service->database);
  service->job_runner = std::make_unique<jobs::Runner>(
      *service->job_queue, jobs::RunnerOptions{.workers = kJobWorkers}, hooks.clock_ms, log);
  // Services gets a non-owning pointer; the runner stays owned by the service.
  services.jobs = service->job_runner.get();

  if (options.trial_days) {
    auto set = store::Accounts(*service->database).set_signup_trial_days(*options.trial_days);
    if (!set) return std::unexpected(set.error());
  }
  // Codes older than 86400 units of services.now() are removed before any route can create new
  // ones.
  if (auto purged = store::Codes(*service->database).purge(services.now() - 86400); !purged) {
    return std::unexpected(purged.error());
  }

  api::auth::add_routes(service->router, services);
  api::templates::add_routes(service->router, services);
  api::analytics::add_routes(service->router, services);
  api::library::add_routes(service->router, services);
  api::workspaces::add_routes(service->router, services);
  api::dev::add_routes(service->router, services);
  // One engine for the analysis job and for titles asked for on the page.
  std::shared_ptr<const analysis::Engine> engine = std::make_shared<analysis::LocalEngine>();
  // A hook-chosen engine replaces the local one, and the same engine is shared by the job and the
  // meeting routes.
  if (hooks.analysis_engine) {
    auto chosen = hooks.analysis_engine(options);
    if (!chosen) return std::unexpected(chosen.error());
    engine = std::move(*chosen);
  }
  analysis::add_job(services, engine);
  auto media = store::FolderMediaStore::open(
      options.data_dir / "media", static_cast<std::uint64_t>(options.media_min_free_bytes));
  if (!media) return std::unexpected(media.error());
  auto playback_key =
      crypto::read_or_make_key_file(options.data_dir / "playback.key", kPlaybackKeyBytes);
  if (!playback_key) return std::unexpected(playback_key.error());
  api::meeting::add_routes(
      service->router, services,
      api::meeting::MeetingSettings{
          .engine = engine, .media = std::move(*media), .playback_secret = *playback_key});
  // Extra areas are added after the built-in routes, and the first one to fail ends start-up.
  for (const AreaSetup& add_area : hooks.areas) {
    if (auto added = add_area(options, service->router, services); !added) {
      return std::unexpected(added.error());
    }
  }
  if (hooks.speech_stream) {
    auto endpoint = hooks.speech_stream(
        EndpointContext{service->router, *service->database, log, hooks.clock_ms});
    if (!endpoint) return std::unexpected(endpoint.error());
    service->speech_stream = std::move(*endpoint);
  }
  const bool serves_site = hooks.site.has_value();
  // The site becomes the router's fallback.
  if (serves_site) service->router.set_fallback(std::move(*hooks.site));

  // Jobs left running by a process that was killed are taken again once
  // their lease runs out.
  service->job_runner->start();

  // The port file is written after all routes and the job runner are set up, so a process waiting
  // for it finds a configured server.
  if (options.port_file) {
    if (auto written = write_port_file(*options.port_file, port); !written) {
      return std::unexpected(written.error());
    }
  }
  // Logging and returning come after run, so startup_ms covers everything before serving.
  service->http_->run();
  log.info("server.listening", {{"address", options.host},
                                {"port", port},
                                {"public_url", public_url},
                                {"local", options.local},
                                {"data", options.data_dir.string()},
                                {"site", serves_site},
                                {"startup_ms", std::chrono::duration<double, std::milli>(
                                                   std::chrono::steady_clock::now() - started)
                                                   .count()}});
  return service;
}

}  // namespace skivra::server
