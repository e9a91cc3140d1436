// skivra-server entry point: a subcommand when the first argument names one;
// otherwise options, start, wait for SIGINT or SIGTERM, stop cleanly.

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "analysis/configured_engine.hpp"
#include "api/chat/chat_routes.hpp"
#include "api/listen/endpoint.hpp"
#include "commands/analyse_command.hpp"
#include "commands/transcribe_command.hpp"

#include "crypto/secrets.hpp"
#include "export/export_area.hpp"
#include "live/live_area.hpp"
#include "log.hpp"
#include "notepad/notepad_area.hpp"
#include "options.hpp"
#include "seed/seed.hpp"
#include "service.hpp"
#include "store/data_folder.hpp"

#ifdef SKIVRA_SERVER_WITH_SITE
#include "lib/assets/embedded_site.hpp"
#include "site/site.hpp"
#endif

namespace {

// Each connection holds a descriptor; the usual soft limit of 1024 would be
// reached before the connection cap. The hard limit is what we may use.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  // Returns 0 when the limit cannot be read, and main logs that value as it is.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // If raising fails, the old soft limit is returned, so the log shows the limit actually in
    // force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

// `skivra-server seed ...`: exit status 0 when done (or done before), 2 for
// bad options, 1 when the data folder or the database fails.
int run_seed(std::span<const char* const> args) {
  using namespace skivra::server;
  auto options = parse_seed_options(args, Environment::from_process());
  if (!options) {
    std::fprintf(stderr, "skivra-server seed: %s\n", options.error().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(seed_usage().c_str(), stdout);
    return 0;
  }
  if (!crypto::init()) {
    std::fputs("skivra-server seed: libsodium could not be initialised\n", stderr);
    return 1;
  }
  if (auto folder = store::prepare_data_folder(options->data_dir); !folder) {
    std::fprintf(stderr, "skivra-server seed: %s\n", folder.error().c_str());
    return 1;
  }
  auto database = store::Database::open(options->data_dir / "skivra.db", 1);
  if (!database) {
    std::fprintf(stderr, "skivra-server seed: %s\n", database.error().c_str());
    return 1;
  }
  // Seconds since the epoch, passed to seed_demo as the current time.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto report = seed::seed_demo(**database, options->email, now);
  if (!report) {
    std::fprintf(stderr, "skivra-server seed: %s\n", report.error().c_str());
    // An unusable e-mail address exits with 2, like an option error; any other seeding failure
    // exits with 1.
    return report.error() == seed::kNotAnAddress ? 2 : 1;
  }
  if (report->already_seeded) {
    std::printf("%s: already seeded, nothing added\n", report->email.c_str());
  } else {
    std::printf("%s: %s, %d meetings with %d sentences added\n", report->email.c_str(),
                report->account_created ? "account created" : "existing account", report->meetings,
                report->sentences);
  }
  return 0;
}

// Adapters so each subcommand fits the single function-pointer type of kSubcommands.
int transcribe_command(std::span<const char* const> args) {
  return skivra::server::commands::run_transcribe(args, stdout, stderr);
}

int analyse_command(std::span<const char* const> args) {
  return skivra::server::commands::run_analyse(args, skivra::server::Environment::from_process(),
                                               stdout, stderr);
}

// Subcommands by name; each gets the arguments after its name.
constexpr std::pair<std::string_view, int (*)(std::span<const char* const>)> kSubcommands[] = {
    {"transcribe", transcribe_command},
    {"analyse", analyse_command},
    {skivra::server::kSeedCommand, run_seed},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace skivra::server;
  if (argc > 1) {
    for (const auto& [name, run] : kSubcommands) {
      // The first argument must equal a name exactly. argv + 2 skips the program and subcommand
      // names. When nothing matches, all arguments go to the server's option parser below.
      if (name == argv[1]) return run(std::span<const char* const>(argv + 2, argc - 2));
    }
  }
  // The logger's sink defaults to standard error, where main_test reads the events.
  Logger log;
  auto options =
      parse_options(std::span<const char* const>(argv + 1, argc - 1), Environment::from_process());
  if (!options) {
    std::fprintf(stderr, "skivra-server: %s\n", options.error().c_str());
    // Exit 2 for bad options, as main_test expects for unknown options and rejected listen
    // addresses.
    return 2;
  }
  if (options->help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Ignoring SIGPIPE makes a write to a closed connection fail with an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // Raised before the service starts, so every connection it accepts counts against the higher
  // limit.
  const rlim_t descriptors = raise_descriptor_limit();
  log.info("server.descriptors", {{"limit", static_cast<std::uint64_t>(descriptors)}});

  // Hooks gather what Service::start wires in: the logger, each feature area's registration
  // function, the speech stream endpoint and the analysis engine.
  Hooks hooks;
  hooks.log = &log;
  hooks.areas.emplace_back(live::add_import_and_live);
  hooks.areas.emplace_back(exports::add_export);
  hooks.areas.emplace_back(notepad::add_notepad);
  hooks.areas.emplace_back(api::chat::add_chat);
  hooks.speech_stream = api::listen::speech_stream_endpoint(*options);
  hooks.analysis_engine = analysis::configured_engine;
#ifdef SKIVRA_SERVER_WITH_SITE
  // The site is built in only when compiled with SKIVRA_SERVER_WITH_SITE. A handler that cannot be
  // made stops start-up with exit 1, like a failed service start.
  auto site = site::make_handler(skivra::assets::embedded_site_blob());
  if (!site) {
    log.error("server.start_failed", {{"error", site.error()}});
    return 1;
  }
  hooks.site = std::move(*site);
#endif

  // A start failure, such as a port already in use or a data folder others may write to, is logged
  // as server.start_failed and exits with 1.
  auto service = Service::start(*options, std::move(hooks));
  if (!service) {
    log.error("server.start_failed", {{"error", service.error()}});
    return 1;
  }
  int received = 0;
  // Blocks the main thread until SIGINT or SIGTERM arrives; with both masked in every thread, this
  // is where they are received.
  sigwait(&stop_signals, &received);
  // The wait set holds only the two signals, so anything not SIGINT is SIGTERM.
  log.info("server.stopping", {{"signal", received == SIGINT ? "SIGINT" : "SIGTERM"}});
  (*service)->stop();
  // Logged only after stop returns, so its presence in the log shows a completed stop.
  log.info("server.stopped");
  return 0;
}
