/*
 * Tests parse_transcribe_arguments on its own, without running any engine. It covers the defaults
 * for a bare file, every option in any order around the file, and the exact message for each kind
 * of bad usage, including the speech option checks that run after parsing.
 */
#include "commands/transcribe_command.hpp"

#include <gtest/gtest.h>

namespace skivra::server::commands {
namespace {

// Lets cases be written as brace lists of C strings. The vector converts to the span the parser
// takes.
std::expected<TranscribeArguments, std::string> parse(std::vector<const char*> args) {
  return parse_transcribe_arguments(args);
}

TEST(TranscribeArguments, DefaultsAndEveryOption) {
  const auto plain = parse({"talk.mp3"});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->file, "talk.mp3");
  // Without --language the request asks for "auto". Without --speakers no speaker request is set
  // at all.
  EXPECT_EQ(plain->request.language, "auto");
  EXPECT_FALSE(plain->request.speakers);
  EXPECT_EQ(plain->format, TranscriptFormat::json);
  EXPECT_FALSE(plain->engines.speech_url);

  const auto full = parse({"--format", "srt", "talk.mp3", "--speakers", "3", "--language", "de-DE",
                           "--speech-url", "http://127.0.0.1:9/v1", "--speech-model", "large"});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->file, "talk.mp3");
  EXPECT_EQ(full->format, TranscriptFormat::srt);
  EXPECT_EQ(full->request.language, "de-DE");
  ASSERT_TRUE(full->request.speakers);
  EXPECT_EQ(full->request.speakers->count, 3);
  EXPECT_EQ(full->engines.speech_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(full->engines.speech_model, "large");

  const auto automatic = parse({"talk.mp3", "--speakers", "auto"});
  ASSERT_TRUE(automatic && automatic->request.speakers);
  // "auto" becomes a speaker request with count 0, not an absent request.
  EXPECT_EQ(automatic->request.speakers->count, 0);

  const auto help = parse({"--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

TEST(TranscribeArguments, BadUsage) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  const std::string speakers_wanted = "--speakers wants a number from 1 to 32 or auto";
  // Messages are compared in full, because run_transcribe prints them as they are after
  // "skivra-server: ".
  const Case cases[] = {
      {{}, "transcribe needs a FILE (see transcribe --help)"},
      {{"a.mp3", "b.mp3"}, "transcribe takes one file"},
      {{"a.mp3", "--speakers", "0"}, speakers_wanted},
      {{"a.mp3", "--speakers", "33"}, speakers_wanted},
      {{"a.mp3", "--speakers", "2x"}, speakers_wanted},
      {{"a.mp3", "--speakers", "-1"}, speakers_wanted},
      {{"a.mp3", "--format", "vtt"}, "--format wants json, txt or srt"},
      {{"a.mp3", "--language"}, "--language needs a value"},
      {{"a.mp3", "--language", ""}, "--language needs a value"},
      {{"a.mp3", "--bogus"}, "unknown option --bogus (see transcribe --help)"},
      {{"a.mp3", "--speech-model", "m"}, "--speech-model and --speech-key-file need --speech-url"},
      {{"a.mp3", "--speech-url", "http://127.0.0.1:9"}, "--speech-url needs --speech-model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto parsed = parse(c.args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace skivra::server::commands
