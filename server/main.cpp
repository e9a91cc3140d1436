// skivra-server entry point: a subcommand when the first argument names one;
// otherwise options, start, wait for SIGINT or SIGTERM, stop cleanly.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "commands/transcribe_command.hpp"

#include "log.hpp"
#include "options.hpp"
#include "service.hpp"

#ifdef SKIVRA_SERVER_WITH_SITE
#include "lib/assets/embedded_site.hpp"
#include "site/site.hpp"
#endif

namespace {

// Each connection holds a descriptor; the usual soft limit of 1024 would be
// reached before the connection cap. The hard limit is what we may use.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

int transcribe_command(std::span<const char* const> args) {
  return skivra::server::commands::run_transcribe(args, stdout, stderr);
}

// Subcommands by name; each gets the arguments after its name.
constexpr std::pair<std::string_view, int (*)(std::span<const char* const>)> kSubcommands[] = {
    {"transcribe", transcribe_command},
};

}  // namespace

int main(int argc, char** argv) {
  using namespace skivra::server;
  if (argc > 1) {
    for (const auto& [name, run] : kSubcommands) {
      if (name == argv[1]) return run(std::span<const char* const>(argv + 2, argc - 2));
    }
  }
  Logger log;
  auto options =
      parse_options(std::span<const char* const>(argv + 1, argc - 1), Environment::from_process());
  if (!options) {
    std::fprintf(stderr, "skivra-server: %s\n", options.error().c_str());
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
  std::signal(SIGPIPE, SIG_IGN);

  const rlim_t descriptors = raise_descriptor_limit();
  log.info("server.descriptors", {{"limit", static_cast<std::uint64_t>(descriptors)}});

  Hooks hooks;
  hooks.log = &log;
#ifdef SKIVRA_SERVER_WITH_SITE
  auto site = site::make_handler(skivra::assets::embedded_site_blob());
  if (!site) {
    log.error("server.start_failed", {{"error", site.error()}});
    return 1;
  }
  hooks.site = std::move(*site);
#endif

  auto service = Service::start(*options, std::move(hooks));
  if (!service) {
    log.error("server.start_failed", {{"error", service.error()}});
    return 1;
  }
  int received = 0;
  sigwait(&stop_signals, &received);
  log.info("server.stopping", {{"signal", received == SIGINT ? "SIGINT" : "SIGTERM"}});
  (*service)->stop();
  log.info("server.stopped");
  return 0;
}
