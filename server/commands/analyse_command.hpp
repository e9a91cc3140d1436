#pragma once
// `skivra-server analyse --meeting TOKEN [--data DIR] [--llm-url …]`: the
// meeting analysis run now for one stored meeting, with the engine the
// server would use for the same options, as the analysis job runs it. What
// landed goes to standard output, the parts that failed to standard error.

#include <cstdio>
#include <expected>
#include <span>
#include <string>

#include "options.hpp"

namespace skivra::server::commands {

struct AnalyseArguments {
  std::string meeting;
  Options options;  // only --data and the --llm-* options are taken
  bool help = false;
};

// The arguments after "analyse".
std::expected<AnalyseArguments, std::string> parse_analyse_arguments(
    std::span<const char* const> args, const Environment& env);
std::string analyse_usage();

// Exit status: 0 every part asked for landed; 1 a part failed, the meeting
// was skipped (not found, still recording) or the store failed; 2 bad usage.
int run_analyse(std::span<const char* const> args, const Environment& env, std::FILE* out,
                std::FILE* err);

}  // namespace skivra::server::commands
