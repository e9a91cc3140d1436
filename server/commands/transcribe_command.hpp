#pragma once
// `skivra-server transcribe FILE [--language L] [--speakers N|auto]
// [--format json|txt|srt] [--speech-url …]`: the server's transcription
// pipeline from the command line. The transcript goes to standard output,
// progress and failures to standard error.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "commands/transcript_formats.hpp"
#include "options.hpp"
#include "speech/transcribe.hpp"

namespace skivra::server::commands {

struct TranscribeArguments {
  std::filesystem::path file;
  speech::TranscribeRequest request;
  TranscriptFormat format = TranscriptFormat::json;
  Options engines;  // only its --speech-* fields are set
  bool help = false;
};

// The arguments after "transcribe".
std::expected<TranscribeArguments, std::string> parse_transcribe_arguments(
    std::span<const char* const> args);
std::string transcribe_usage();

// Exit status: 0 done, 1 failed ("skivra-server: <reason>" on `err`), 2 bad
// usage.
int run_transcribe(std::span<const char* const> args, std::FILE* out, std::FILE* err);

}  // namespace skivra::server::commands
