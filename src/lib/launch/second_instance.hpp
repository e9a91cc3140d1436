// A launch while the program already runs: the hand-over text the second
// process sends, how the first one reads it, and what the first one does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "lib/launch/deep_links.hpp"
#include "lib/launch/startup.hpp"

namespace skivra::launch {

inline constexpr std::string_view kFocusAfterSecondLaunchFailed =
    "Failed to focus main window after second instance launch: ";

// Every invalid UTF-8 sequence replaced by U+FFFD, one per maximal invalid part.
std::string replace_invalid_utf8(std::string_view bytes);

// The working directory, then every argument (program path first), joined by
// "|" and ended by a NUL byte. Nothing is escaped: a "|" inside an argument
// splits it on arrival.
std::string handover_text(std::string_view cwd, const std::vector<std::string>& args);

struct Handover {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const Handover&) const = default;
};

// Reads a hand-over text up to its NUL byte (or its end when it has none),
// with invalid UTF-8 replaced: the first piece is the working directory, the
// rest the arguments.
Handover parse_handover(std::string_view data);

// What the first process does when another launch hands over: offer the
// arguments to the deep-link facility, then bring the main window forward.
// A focus failure is written through `log_line`. Main thread.
SecondInstanceCallback second_instance_callback(std::shared_ptr<DeepLinks> links,
                                                base::LogLine log_line);

}  // namespace skivra::launch
