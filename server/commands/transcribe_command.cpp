/*
 * Runs the transcribe command. It parses the arguments after "transcribe" into a file, a speech
 * request, an output format and speech engine options, then builds the configured engines,
 * transcribes the file and writes the transcript in the chosen format. Parse errors return 2
 * before any engine is built. Engine and transcription failures return 1, and both kinds are
 * reported as "skivra-server: <reason>" on the error stream. Progress also goes to the error
 * stream through ProgressLines, so the output stream holds only the transcript.
 */
#include "commands/transcribe_command.hpp"

#include <charconv>

#include "speech/configured_engines.hpp"

namespace skivra::server::commands {
namespace {

// The error text for --speakers is built from this constant, so changing the limit changes the
// message too.
constexpr int kMaxSpeakers = 32;

// "auto" finds out how many; a number asks for exactly that many.
std::expected<speech::speakers::SpeakerRequest, std::string> speaker_request(
    std::string_view text) {
  // A count of 0 stands for "find out how many". A number typed by the user can never produce 0,
  // because the range check below rejects it.
  if (text == "auto") return speech::speakers::SpeakerRequest{.count = 0};
  int count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  // from_chars must consume the whole text. For example, "2x" stops at the x and fails the end
  // check, "-1" parses but fails count < 1, "33" fails the upper bound, and overflowing digits set
  // an error code.
  if (ec != std::errc() || end != text.data() + text.size() || count < 1 || count > kMaxSpeakers) {
    return std::unexpected("--speakers wants a number from 1 to " + std::to_string(kMaxSpeakers) +
                           " or auto");
  }
  return speech::speakers::SpeakerRequest{.count = count};
}

// Prints a line each time progress passes another tenth.
class ProgressLines {
 public:
  explicit ProgressLines(std::FILE* err) : err_(err) {}
  // shown_ starts at -1, and -1 / 10 truncates to 0, so percents 0 to 9 print nothing. Then 10
  // prints and sets shown_ to 10, 15 is skipped, and 23 prints. This gives at most ten lines, and
  // a lower percent after a higher one is never printed.
  void operator()(int percent) {
    if (percent / 10 <= shown_ / 10) return;
    shown_ = percent;
    std::fprintf(err_, "transcribe: %d%%\n", percent);
    // Flushed so each line appears while transcription goes on, whatever buffering the given
    // stream has.
    std::fflush(err_);
  }

 private:
  std::FILE* err_;
  int shown_ = -1;
};

}  // namespace

std::expected<TranscribeArguments, std::string> parse_transcribe_arguments(
    std::span<const char* const> args) {
  TranscribeArguments parsed;
  // Options and the file may come in any order. A value-taking option consumes the next argument
  // through the value lambda, which advances i past it.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      return std::string_view(args[++i]);
    };
    // --help returns at once and ignores every other argument, even ones that would be errors.
    // run_transcribe then prints the usage and exits 0.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
    const bool takes_value =
        arg == "--language" || arg == "--speakers" || arg == "--format" || is_speech_option(arg);
    if (takes_value) {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (arg == "--language") {
        // value() only checks that a next argument exists, so an empty string has to be rejected
        // here.
        if (text->empty()) return std::unexpected("--language needs a value");
        parsed.request.language = std::string(*text);
      } else if (arg == "--speakers") {
        auto request = speaker_request(*text);
        if (!request) return std::unexpected(request.error());
        parsed.request.speakers = *request;
      } else if (arg == "--format") {
        auto format = transcript_format(*text);
        if (!format) return std::unexpected("--format wants json, txt or srt");
        parsed.format = *format;
      } else if (auto set = set_speech_option(arg, *text, parsed.engines); !set) {
        return std::unexpected(set.error());
      }
    } else if (arg.starts_with("-")) {
      return std::unexpected("unknown option " + std::string(arg) + " (see transcribe --help)");
    } else if (parsed.file.empty()) {
      parsed.file = std::filesystem::path(arg);
    } else {
      return std::unexpected("transcribe takes one file");
    }
  }
  if (parsed.file.empty())
    return std::unexpected("transcribe needs a FILE (see transcribe --help)");
  // The speech options are checked together only after all arguments are seen, because they depend
  // on one another, for example a speech model without a speech URL.
  if (auto speech = check_speech_service(parsed.engines); !speech) {
    return std::unexpected(speech.error());
  }
  return parsed;
}

std::string transcribe_usage() {
  return R"(Usage: skivra-server transcribe FILE [options]

Prints the transcript of an audio or video file; progress goes to standard
error.

  --language L         the language spoken (default auto: the engine decides;
                       the built-in engine knows English)
  --speakers N|auto    tell N speakers apart, or find out how many; without
                       it every sentence is speaker 1
  --format F           json (default), txt or srt
  --speech-url URL, --speech-model NAME, --speech-key-file FILE
                       a hosted transcription service, as for the server
  --help               this text
)";
}

int run_transcribe(std::span<const char* const> args, std::FILE* out, std::FILE* err) {
  auto arguments = parse_transcribe_arguments(args);
  if (!arguments) {
    std::fprintf(err, "skivra-server: %s\n", arguments.error().c_str());
    return 2;
  }
  if (arguments->help) {
    std::fputs(transcribe_usage().c_str(), out);
    return 0;
  }
  auto fail = [&](const std::string& reason) {
    std::fprintf(err, "skivra-server: %s\n", reason.c_str());
    return 1;
  };
  // Engines are built only after parsing succeeds, so bad usage never reaches them. A failure to
  // build them is exit 1, not 2.
  auto engines = speech::configured_engines(arguments->engines);
  if (!engines) return fail(engines.error());
  ProgressLines progress(err);
  // std::ref passes the one ProgressLines object, so shown_ carries over between progress calls
  // instead of living in a copy.
  auto transcript =
      speech::transcribe_file(arguments->file, arguments->request, *engines, std::ref(progress));
  if (!transcript) return fail(transcript.error());
  const std::string text = format_transcript(*transcript, arguments->format);
  // A short write or a failed flush counts as a failure, so exit 0 means the whole transcript
  // reached the output stream.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return fail("the transcript could not be written to standard output");
  }
  return 0;
}

}  // namespace skivra::server::commands
