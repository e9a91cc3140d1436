#pragma once
// Command-line options of skivra-server.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace skivra::server {

// The desktop program's web view serves the front end from this origin.
inline constexpr std::string_view kDesktopAppOrigin = "app://localhost";

// How much the anonymous analytics collector takes and keeps, so that no
// caller can fill the disk through it.
struct AnalyticsLimits {
  std::int64_t client_bytes_per_minute = 256 * 1024;  // per client address
  std::int64_t total_bytes_per_minute = 4 * 1024 * 1024;
  std::int64_t max_stored_bytes = 256 * 1024 * 1024;  // oldest events go first
  int max_age_days = 180;
};

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  bool allow_remote = false;
  std::filesystem::path data_dir;  // where the database lives
  bool local = false;              // one-machine mode with its conveniences
  int io_threads = 2;
  int workers = 2;
  std::size_t max_connections = 1024;  // open client connections at once
  std::size_t max_body = 1024 * 1024;
  // Origin under which browsers reach this server; defaults to http://HOST:PORT.
  std::optional<std::string> public_url;
  std::vector<std::string> cors_origins;           // in addition to the app and the site
  std::optional<std::filesystem::path> port_file;  // receives the bound port
  int code_ttl_seconds = 600;
  std::optional<int> trial_days;  // overrides the stored sign-up trial length
  AnalyticsLimits analytics;
  int email_requests_per_hour = 50;  // look-ups and codes per client address
  // A hosted transcription service (OpenAI-compatible) for batch work and
  // for languages the built-in engine lacks.
  std::optional<std::string> speech_url;
  std::string speech_model;
  std::optional<std::filesystem::path> speech_key_file;  // its bearer key
  // A language model service (OpenAI-compatible chat completions) for the
  // meeting analysis; without it local methods are used.
  std::optional<std::string> llm_url;
  std::string llm_model;
  std::optional<std::filesystem::path> llm_key_file;  // its bearer key
  // The model's context window in tokens, prompt and answer together;
  // longer meetings are taken in parts that fit it.
  std::size_t llm_context_tokens = 8192;
  // File import: the largest file accepted, the free space uploads always
  // leave on the data folder's disk, and the key that signs upload
  // addresses (made in the data folder when not given).
  std::int64_t max_upload_bytes = std::int64_t{2048} * 1024 * 1024;
  std::int64_t media_min_free_bytes = std::int64_t{1024} * 1024 * 1024;
  std::optional<std::filesystem::path> upload_key_file;
  bool help = false;
};

struct Environment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  static Environment from_process();
};

std::expected<Options, std::string> parse_options(std::span<const char* const> args,
                                                  const Environment& env);
std::string usage();

// `skivra-server seed --email ADDRESS [--data DIR]`: the demo data for one
// account, in the data folder the server itself would use.
inline constexpr std::string_view kSeedCommand = "seed";
struct SeedOptions {
  std::string email;
  std::filesystem::path data_dir;
  bool help = false;
};
// `args` are those after the command word.
std::expected<SeedOptions, std::string> parse_seed_options(std::span<const char* const> args,
                                                           const Environment& env);
std::string seed_usage();

// The options that name the speech engines (--speech-url, --speech-model,
// --speech-key-file), shared with the transcribe command.
bool is_speech_option(std::string_view arg);
std::expected<void, std::string> set_speech_option(std::string_view arg, std::string_view value,
                                                   Options& options);
// The three together make sense: a model and a key only with an address, and
// a key only over TLS or to this machine.
std::expected<void, std::string> check_speech_service(const Options& options);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

}  // namespace skivra::server
