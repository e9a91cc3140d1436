/*
 * Tests command-line parsing with table-driven cases: each row gives arguments and either the
 * expected result or a marker that the parse must fail. The parse helper supplies an environment
 * with only HOME set, so default data folders are predictable. The KeyFiles fixture writes key
 * files with chosen permissions into a fresh temporary folder, so the service options are tried
 * against real files. A refusal string in those tables must appear somewhere inside the returned
 * error text.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace skivra::server {
namespace {

// The default Environment has no XDG_DATA_HOME and HOME=/home/u, so data_dir defaults to
// /home/u/.local/share/skivra-server.
std::expected<Options, std::string> parse(std::vector<const char*> args,
                                          Environment env = {std::nullopt, "/home/u"}) {
  return parse_options(args, env);
}

TEST(Options, Defaults) {
  const Options options = parse({}).value();
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 8787);
  EXPECT_FALSE(options.local);
  EXPECT_EQ(options.data_dir, "/home/u/.local/share/skivra-server");
  // XDG_DATA_HOME takes precedence over HOME when both are set.
  EXPECT_EQ(parse({}, {"/xdg", "/home/u"})->data_dir, "/xdg/skivra-server");
  // With neither variable set, parsing fails unless --data gives the folder, as the next line
  // shows.
  EXPECT_FALSE(parse({}, {std::nullopt, std::nullopt}));
  EXPECT_EQ(parse({"--data", "/d"}, {std::nullopt, std::nullopt})->data_dir, "/d");
}

TEST(Options, ListenAddresses) {
  // A host of nullptr marks a refusal, and the port is then ignored.
  const struct {
    std::vector<const char*> args;
    const char* host;  // nullptr: refused
    int port;
  } cases[] = {
      {{"--listen", "127.0.0.1:9000"}, "127.0.0.1", 9000},
      {{"--listen", "localhost:0"}, "127.0.0.1", 0},
      {{"--listen", "[::1]:8080"}, "::1", 8080},
      {{"--listen", "127.1.2.3:1"}, "127.1.2.3", 1},
      {{"--listen", "0.0.0.0:8787"}, nullptr, 0},
      {{"--listen", "192.168.1.5:8787"}, nullptr, 0},
      {{"--listen", "0.0.0.0:8787", "--allow-remote"}, "0.0.0.0", 8787},
      {{"--allow-remote", "--listen", "[::]:80"}, "::", 80},
      {{"--listen", "example.com:80", "--allow-remote"}, nullptr, 0},
      {{"--listen", "127.0.0.1"}, nullptr, 0},
      {{"--listen", "127.0.0.1:65536"}, nullptr, 0},
      {{"--listen", "127.0.0.1:-1"}, nullptr, 0},
      {{"--listen", ":80"}, nullptr, 0},
      {{"--listen"}, nullptr, 0},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the row's arguments to any failure reported inside the loop.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parse(c.args);
    if (c.host == nullptr) {
      EXPECT_FALSE(options);
    } else {
      ASSERT_TRUE(options) << options.error();
      EXPECT_EQ(options->host, c.host);
      EXPECT_EQ(options->port, c.port);
    }
  }
  // The refusal must name the flag that would allow the address.
  EXPECT_NE(parse({"--listen", "0.0.0.0:1"}).error().find("--allow-remote"), std::string::npos);
}

// Checks several switches together: --cors-origin collects its values in order, and a trailing
// slash is cut from --public-url.
TEST(Options, OtherSwitches) {
  auto options = parse({"--local", "--cors-origin", "https://a.example", "--cors-origin",
                        "https://b.example", "--public-url", "https://site.example/", "--code-ttl",
                        "30", "--trial-days", "14", "--threads", "4", "--max-body", "2048",
                        "--port-file", "/tmp/p", "--max-connections", "64"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_TRUE(options->local);
  EXPECT_EQ(options->cors_origins,
            (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(options->public_url, "https://site.example");
  EXPECT_EQ(options->code_ttl_seconds, 30);
  EXPECT_EQ(options->trial_days, 14);
  EXPECT_EQ(options->io_threads, 4);
  EXPECT_EQ(options->max_body, 2048u);
  EXPECT_EQ(options->max_connections, 64u);
  EXPECT_EQ(parse({})->max_connections, 1024u);
  EXPECT_EQ(options->port_file, "/tmp/p");
  // Each bad row breaks one rule: an unknown flag, a number out of range or not a number, a
  // missing value, a non-http scheme, and --max-body 10, below its 1024 minimum.
  for (const auto& bad : std::vector<std::vector<const char*>>{{"--bogus"},
                                                               {"--threads", "0"},
                                                               {"--threads", "x"},
                                                               {"--code-ttl"},
                                                               {"--public-url", "ftp://x"},
                                                               {"--max-connections", "0"},
                                                               {"--max-connections"},
                                                               {"--max-body", "10"}}) {
    EXPECT_FALSE(parse(bad)) << ::testing::PrintToString(bad);
  }
  // --help alone parses successfully, since the default environment supplies a data folder.
  EXPECT_TRUE(parse({"--help"})->help);
}

// Checks the analytics defaults and their unit scaling. Client and total rates are in KiB per
// minute and the maximum size is in MiB, so 4096 becomes 4096 * 1024 * 1024 bytes. That value is
// compared as int64 because it exceeds a 32-bit int.
TEST(Options, AnalyticsLimits) {
  const AnalyticsLimits defaults = parse({}).value().analytics;
  EXPECT_EQ(defaults.client_bytes_per_minute, 256 * 1024);
  EXPECT_EQ(defaults.total_bytes_per_minute, 4 * 1024 * 1024);
  EXPECT_EQ(defaults.max_stored_bytes, 256 * 1024 * 1024);
  EXPECT_EQ(defaults.max_age_days, 180);
  EXPECT_EQ(parse({}).value().email_requests_per_hour, 50);
  EXPECT_EQ(parse({"--email-requests-per-hour", "7"}).value().email_requests_per_hour, 7);
  // Zero is below the minimum of 1.
  EXPECT_FALSE(parse({"--email-requests-per-hour", "0"}));
  auto options = parse({"--analytics-client-rate", "8", "--analytics-total-rate", "64",
                        "--analytics-max-size", "4096", "--analytics-max-age", "30"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->analytics.client_bytes_per_minute, 8 * 1024);
  EXPECT_EQ(options->analytics.total_bytes_per_minute, 64 * 1024);
  EXPECT_EQ(options->analytics.max_stored_bytes, std::int64_t{4096} * 1024 * 1024);
  EXPECT_EQ(options->analytics.max_age_days, 30);
  // Refused: a zero rate, a negative size, an age that is not a number, and a rate with no value.
  for (const auto& bad : std::vector<std::vector<const char*>>{{"--analytics-client-rate", "0"},
                                                               {"--analytics-max-size", "-1"},
                                                               {"--analytics-max-age", "x"},
                                                               {"--analytics-total-rate"}}) {
    EXPECT_FALSE(parse(bad)) << ::testing::PrintToString(bad);
  }
}

// A key file in a fresh folder, with the given mode and content.
class KeyFiles : public ::testing::Test {
 protected:
  // Each test gets its own folder under the system temp directory, named with a random number.
  // TearDown removes it with everything in it.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("skivra-options-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes content to name inside the folder, sets exactly mode on the file, and returns its path
  // as a string for use in argument lists.
  std::string write(const std::string& name, const std::string& content,
                    std::filesystem::perms mode) {
    const auto file = folder_ / name;
    // The temporary stream is closed at the end of this statement, so the content is written
    // before the permissions change.
    std::ofstream(file) << content;
    std::filesystem::permissions(file, mode);
    return file.string();
  }

  std::filesystem::path folder_;
};

// Tries the speech flags against real key files. key is owner-only, shared adds group read, open
// adds others read, blank holds only whitespace, missing does not exist, and folder is a
// directory. The refusals for these files come from reading the key file while the flag is parsed.
TEST_F(KeyFiles, SpeechService) {
  using enum std::filesystem::perms;
  const std::string key = write("key", "sk-test\n", owner_read | owner_write);
  const std::string shared = write("shared", "sk-test", owner_read | owner_write | group_read);
  const std::string open = write("open", "sk-test", owner_read | others_read);
  const std::string blank = write("blank", " \n", owner_read);
  const std::string missing = (folder_ / "missing").string();
  const std::string folder = folder_.string();
  // Accepted rows: https with a key, plain http to loopback with a key, and plain http without a
  // key. Refused rows: a key over plain http to a remote host, a non-http scheme, URLs that
  // parse_url rejects, a missing or empty model, a model or key without a URL, and each bad key
  // file.
  const struct {
    std::vector<const char*> args;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {{"--speech-url", "https://speech.example/", "--speech-model", "m1", "--speech-key-file",
        key.c_str()},
       nullptr},
      {{"--speech-url", "http://127.0.0.1:9000", "--speech-model", "m1", "--speech-key-file",
        key.c_str()},
       nullptr},
      {{"--speech-url", "http://[::1]:9000/", "--speech-model", "m1"}, nullptr},
      {{"--speech-url", "http://speech.example/", "--speech-model", "m1"}, nullptr},
      {{"--speech-url", "http://speech.example/", "--speech-model", "m1", "--speech-key-file",
        key.c_str()},
       "in the clear"},
      {{"--speech-url", "ftp://speech.example/", "--speech-model", "m1"}, "https://"},
      {{"--speech-url", "https://user@speech.example/", "--speech-model", "m1"}, "not an address"},
      {{"--speech-url", "https://speech.example:0/", "--speech-model", "m1"}, "not an address"},
      {{"--speech-url", "https://speech.example/"}, "needs --speech-model"},
      {{"--speech-model", "m1"}, "need --speech-url"},
      {{"--speech-key-file", key.c_str()}, "need --speech-url"},
      {{
           "--speech-url",
           "https://s.example/",
           "--speech-model",
           "",
       },
       "needs a value"},
      {{"--speech-url", "https://s.example/", "--speech-model", "m1", "--speech-key-file",
        shared.c_str()},
       "mode 0640"},
      {{"--speech-url", "https://s.example/", "--speech-model", "m1", "--speech-key-file",
        open.c_str()},
       "mode 0404"},
      {{"--speech-url", "https://s.example/", "--speech-model", "m1", "--speech-key-file",
        blank.c_str()},
       "is empty"},
      {{"--speech-url", "https://s.example/", "--speech-model", "m1", "--speech-key-file",
        missing.c_str()},
       "cannot read key file"},
      {{"--speech-url", "https://s.example/", "--speech-model", "m1", "--speech-key-file",
        folder.c_str()},
       "is not a file"},
  };
  // Every accepted row names model m1, which is checked for each one.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parse(c.args);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(options) << options.error();
      EXPECT_EQ(options->speech_model, "m1");
    } else {
      ASSERT_FALSE(options);
      EXPECT_NE(options.error().find(c.refusal), std::string::npos) << options.error();
    }
  }
  // The first row is parsed again to check the stored values: the URL keeps its trailing slash,
  // and the key-file path is kept as written.
  const Options chosen = parse(cases[0].args).value();
  EXPECT_EQ(chosen.speech_url, "https://speech.example/");
  EXPECT_EQ(chosen.speech_key_file, key);
  // Without speech flags the service stays off.
  EXPECT_FALSE(parse({}).value().speech_url);
}

// The language-model service takes the same three options as the speech
// service, checked the same way and independently of it.
TEST_F(KeyFiles, LanguageModelService) {
  using enum std::filesystem::perms;
  // One good key file is enough here, because the language-model flags go through the same
  // set_service_option as the speech flags tested above.
  const std::string key = write("llm-key", "sk-test\n", owner_read | owner_write);
  // Beyond the speech cases, these rows check the exact error wording and a stray --llm-model next
  // to a complete speech service. They also try --llm-context at 32768, at 2047 just below the
  // 2048 minimum, and with a unit suffix.
  const struct {
    std::vector<const char*> args;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {{"--llm-url", "https://llm.example/v1", "--llm-model", "m2", "--llm-key-file", key.c_str()},
       nullptr},
      {{"--llm-url", "http://127.0.0.1:11434", "--llm-model", "m2"}, nullptr},
      {{"--llm-url", "http://llm.example/", "--llm-model", "m2", "--llm-key-file", key.c_str()},
       "--llm-key-file needs an https:// --llm-url"},
      {{"--llm-url", "https://llm.example/"}, "--llm-url needs --llm-model"},
      {{"--llm-model", "m2"}, "--llm-model and --llm-key-file need --llm-url"},
      {{"--llm-url", "mailto:x"}, "--llm-url wants an http:// or https:// address"},
      {{"--llm-url", "https://llm.example/", "--llm-model", ""}, "--llm-model needs a value"},
      {{"--speech-url", "https://s.example/", "--speech-model", "m1", "--llm-model", "m2"},
       "need --llm-url"},
      {{"--llm-url", "http://127.0.0.1:11434", "--llm-model", "m2", "--llm-context", "32768"},
       nullptr},
      {{"--llm-url", "http://127.0.0.1:11434", "--llm-model", "m2", "--llm-context", "2047"},
       "--llm-context wants a number from 2048"},
      {{"--llm-url", "http://127.0.0.1:11434", "--llm-model", "m2", "--llm-context", "8k"},
       "--llm-context wants a number from 2048"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto options = parse(c.args);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(options) << options.error();
      EXPECT_EQ(options->llm_model, "m2");
      // Accepted rows never set speech_url, so the language-model flags do not touch the speech
      // fields.
      EXPECT_FALSE(options->speech_url);
    } else {
      ASSERT_FALSE(options);
      EXPECT_NE(options.error().find(c.refusal), std::string::npos) << options.error();
    }
  }
  const Options chosen = parse(cases[0].args).value();
  EXPECT_EQ(chosen.llm_url, "https://llm.example/v1");
  EXPECT_EQ(chosen.llm_key_file, key);
  // Without --llm-context the window stays at the default of 8192.
  EXPECT_EQ(chosen.llm_context_tokens, 8192u);
  // cases[8] is the row with --llm-context 32768.
  EXPECT_EQ(parse(cases[8].args).value().llm_context_tokens, 32768u);
  EXPECT_FALSE(parse({}).value().llm_url);
}

// Seed parsing requires an email, lets --data override the default folder, and refuses server
// flags such as --listen.
TEST(Options, SeedCommand) {
  const Environment env{std::nullopt, "/home/u"};
  const struct {
    std::vector<const char*> args;
    const char* email;  // nullptr: refused
    const char* data_dir;
  } cases[] = {
      {{"--email", "me@example.test"}, "me@example.test", "/home/u/.local/share/skivra-server"},
      {{"--data", "/d", "--email", "a@b.example"}, "a@b.example", "/d"},
      {{"--data", "/d"}, nullptr, ""},
      {{"--email"}, nullptr, ""},
      {{"--email", "a@b.example", "--listen", "127.0.0.1:1"}, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_seed_options(c.args, env);
    if (c.email == nullptr) {
      // With no SCOPED_TRACE here, a failing refused row reports its argument count.
      EXPECT_FALSE(parsed) << c.args.size();
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->email, c.email);
    EXPECT_EQ(parsed->data_dir, c.data_dir);
  }
  // --help succeeds without --email.
  EXPECT_TRUE(parse_seed_options(std::vector<const char*>{"--help"}, env)->help);
  // Without HOME, XDG_DATA_HOME or --data, seed parsing fails even with an email.
  EXPECT_FALSE(parse_seed_options(std::vector<const char*>{"--email", "a@b.example"},
                                  {std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace skivra::server
