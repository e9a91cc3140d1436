/*
 * Runs the meeting analysis once from the command line for one stored meeting. Argument parsing
 * keeps --meeting for itself and hands a fixed set of server options, each with its value, to
 * parse_options. The run then requires an existing database, opens it, builds the configured
 * engine and runs the pipeline. Afterwards it rereads the meeting and prints the parts the report
 * lists as landed, then names each failed part on the error stream. Exit codes: 2 for bad
 * arguments, 1 for setup failure, a skipped run or any failed part, and 0 otherwise.
 */
#include "commands/analyse_command.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "analysis/configured_engine.hpp"
#include "analysis/pipeline.hpp"
#include "crypto/secrets.hpp"
#include "store/data_folder.hpp"
#include "store/meetings.hpp"

namespace skivra::server::commands {
namespace {

using Json = nlohmann::json;

// The server options this command takes, each with a value.
constexpr std::string_view kPassedOn[] = {"--data", "--llm-url", "--llm-model", "--llm-key-file",
                                          "--llm-context"};

// The pipeline holds a connection while a store call runs; one more spare.
constexpr int kConnections = 2;

// Wall-clock milliseconds since the Unix epoch; the pipeline is given this as its clock.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void print_outline(std::FILE* out, const std::string& stored) {
  // Parsed without exceptions: bad JSON yields a discarded value, which is not an array, so only
  // the heading is printed.
  const Json items = Json::parse(stored, nullptr, false);
  std::fprintf(out, "outline:\n");
  for (const Json& item : items.is_array() ? items : Json::array()) {
    std::fprintf(out, "  %s %s: %s\n",
                 analysis::clock_time(item.value("start_time", std::int64_t{0})).c_str(),
                 item.value("title", "").c_str(), item.value("text", "").c_str());
  }
}

void print_insights(std::FILE* out, const std::string& stored) {
  const Json items = Json::parse(stored, nullptr, false);
  std::fprintf(out, "insights:\n");
  for (const Json& item : items.is_array() ? items : Json::array()) {
    std::fprintf(out, "  %s:\n    %s\n", item.value("insight_title", "").c_str(),
                 item.value("insight_content", "").c_str());
  }
}

// Prints only parts the report named as landed, in the report's order. Overview, outline and
// insights also need the stored field to be present; the title is printed unconditionally.
void print_landed(std::FILE* out, const std::vector<std::string>& landed,
                  const store::Meeting& meeting) {
  for (const std::string& part : landed) {
    if (part == analysis::kTitlePart) {
      std::fprintf(out, "title: %s\n", meeting.title.c_str());
    } else if (part == analysis::kOverviewPart && meeting.summary) {
      std::fprintf(out, "overview:\n  %s\n", meeting.summary->c_str());
    } else if (part == analysis::kOutlinePart && meeting.outline) {
      print_outline(out, *meeting.outline);
    } else if (part == analysis::kInsightsPart && meeting.insights) {
      print_insights(out, *meeting.insights);
    }
  }
}

}  // namespace

std::expected<AnalyseArguments, std::string> parse_analyse_arguments(
    std::span<const char* const> args, const Environment& env) {
  AnalyseArguments parsed;
  std::vector<const char*> server_args;
  // Every option takes exactly one following value. For example, `--meeting abc --data /d` gives
  // meeting "abc" and server arguments `--data /d`.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // --help wins as soon as it is seen: later options are not checked and no meeting is required.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    const bool passed_on = std::ranges::find(kPassedOn, arg) != std::end(kPassedOn);
    if (arg != "--meeting" && !passed_on) {
      return std::unexpected("unknown analyse option " + std::string(arg) +
                             " (see analyse --help)");
    }
    // The next argument is taken as the value whatever it looks like, even if it starts with "--".
    if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
    if (passed_on) {
      server_args.push_back(args[i]);
      server_args.push_back(args[++i]);
    } else {
      // A repeated --meeting keeps the last value.
      parsed.meeting = args[++i];
    }
  }
  if (parsed.meeting.empty()) return std::unexpected("analyse needs --meeting TOKEN");
  // Defaults and checks for the passed-on options come from the server's own option parser.
  auto options = parse_options(server_args, env);
  if (!options) return std::unexpected(options.error());
  parsed.options = std::move(*options);
  return parsed;
}

std::string analyse_usage() {
  return R"(Usage: skivra-server analyse --meeting TOKEN [options]

Runs the meeting analysis (title when the meeting has none, overview,
outline and insights, as the owner's template asks) for one stored meeting
now, replacing what an earlier run stored, and prints what landed. Parts
that failed are named with their reason on standard error.

  --meeting TOKEN      the meeting
  --data DIR           data directory (default $XDG_DATA_HOME/skivra-server)
  --llm-url URL, --llm-model NAME, --llm-key-file FILE, --llm-context TOKENS
                       a language model service, as for the server; without
                       it the local methods are used
  --help               this text
)";
}

int run_analyse(std::span<const char* const> args, const Environment& env, std::FILE* out,
                std::FILE* err) {
  auto arguments = parse_analyse_arguments(args, env);
  if (!arguments) {
    std::fprintf(err, "skivra-server analyse: %s\n", arguments.error().c_str());
    // Exit code 2 for usage errors, kept apart from 1 for failures at run time.
    return 2;
  }
  if (arguments->help) {
    std::fputs(analyse_usage().c_str(), out);
    return 0;
  }
  auto fail = [&](const std::string& reason) {
    std::fprintf(err, "skivra-server analyse: %s\n", reason.c_str());
    return 1;
  };
  const Options& options = arguments->options;
  if (!crypto::init()) return fail("libsodium could not be initialised");
  // A data folder without a database has no meetings; none is made here.
  const std::filesystem::path file = options.data_dir / "skivra.db";
  // Checked before prepare_data_folder, so a missing database is reported rather than an empty
  // folder being set up.
  if (!std::filesystem::exists(file)) return fail("there is no database at " + file.string());
  if (auto folder = store::prepare_data_folder(options.data_dir); !folder) {
    return fail(folder.error());
  }
  auto database = store::Database::open(file, kConnections);
  if (!database) return fail(database.error());
  auto engine = analysis::configured_engine(options);
  if (!engine) return fail(engine.error());
  std::fprintf(out, "engine: %s\n",
               options.llm_url ? ("language model " + options.llm_model).c_str() : "local");

  const analysis::Pipeline pipeline(**database, **engine, now_ms);
  // The runner label includes the process id. The stop callback always answers false, so the run
  // is never asked to stop early.
  auto report = pipeline.run(arguments->meeting, "analyse command " + std::to_string(getpid()),
                             [] { return false; });
  if (!report) return fail(report.error());
  // A skipped run landed nothing and is reported as a failure with its reason.
  if (!report->skipped.empty()) return fail(report->skipped);
  // Read back from the store so what is printed is what the run stored.
  auto meeting = store::Meetings(**database).find(arguments->meeting);
  if (!meeting) return fail(meeting.error());
  print_landed(out, report->landed, *meeting);
  // Flushed before the failure lines so the results appear ahead of them when both streams go to
  // one terminal.
  std::fflush(out);
  for (const auto& [part, reason] : report->failed) {
    std::fprintf(err, "skivra-server analyse: %s failed: %s\n", part.c_str(), reason.c_str());
  }
  return report->failed.empty() ? 0 : 1;
}

}  // namespace skivra::server::commands
