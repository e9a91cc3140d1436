/*
 * Parses the server's command line into Options and the seed command's arguments into SeedOptions,
 * and provides their usage texts. parse_options reads flags in order: value() takes the next
 * argument, and number() bounds it through to_int. Checks that involve several flags run only
 * after the loop, so flag order does not matter to them. The speech and language-model services
 * share one code path through ServiceOptions, whose member pointers name the three Options fields
 * each service uses. When --data is absent, the data folder comes from the Environment, with
 * XDG_DATA_HOME taking precedence over HOME.
 */
#include "options.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdlib>

#include "crypto/key_file.hpp"
#include "http/url.hpp"

namespace skivra::server {
namespace {

// The whole text must be a decimal number inside [min, max]. from_chars accepts no leading
// whitespace or '+', and trailing characters leave end short of the text's end, so "8k" fails. A
// value too large for Int sets ec to result_out_of_range.
template <class Int>
std::optional<Int> to_int(std::string_view text, Int min, Int max) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// A text starting with '[' is a bracketed IPv6 host split at "]:", so "[::1]:8080" gives host
// "::1" and port "8080". Any other text splits at its last colon.
std::expected<void, std::string> parse_listen(std::string_view text, Options& options) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::unexpected("--listen wants HOST:PORT");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected("--listen wants HOST:PORT");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const auto number = to_int<std::uint16_t>(port, 0, 65535);
  if (!number || host.empty()) return std::unexpected("--listen wants HOST:PORT");
  // localhost is the only name turned into an address. Any other host name fails make_address
  // below, so the stored host is always an IP literal.
  options.host = host == "localhost" ? "127.0.0.1" : std::string(host);
  boost::system::error_code ec;
  boost::asio::ip::make_address(options.host, ec);
  if (ec) return std::unexpected("--listen wants an IP address, not \"" + std::string(host) + "\"");
  // Port 0 passes through unchanged.
  options.port = *number;
  return {};
}

// HOME is consulted only when XDG_DATA_HOME is unset; with neither, the folder must come from
// --data.
std::expected<std::filesystem::path, std::string> default_data_dir(const Environment& env) {
  if (env.xdg_data_home) return std::filesystem::path(*env.xdg_data_home) / "skivra-server";
  if (env.home) return std::filesystem::path(*env.home) / ".local/share/skivra-server";
  return std::unexpected(
      "no data directory: give --data DIR (neither XDG_DATA_HOME nor HOME is set)");
}

}  // namespace

Environment Environment::from_process() {
  Environment env;
  // An unset variable and an empty one both leave the field empty, so an empty XDG_DATA_HOME falls
  // back to HOME.
  if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && *value != '\0') {
    env.xdg_data_home = value;
  }
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') env.home = value;
  return env;
}

// Any host other than "localhost" that does not parse as an IP address, such as a DNS name, counts
// as not loopback.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

namespace {

// The address, model and key-file options of one outside service; the
// speech and language-model services take the same three.
struct ServiceOptions {
  std::string_view prefix;
  // Member pointers let one piece of code read and write either service's fields:
  // options.*service.url names the url field of whichever service is passed.
  std::optional<std::string> Options::*url;
  std::string Options::*model;
  std::optional<std::filesystem::path> Options::*key_file;
};

constexpr ServiceOptions kSpeechService{"--speech", &Options::speech_url, &Options::speech_model,
                                        &Options::speech_key_file};
constexpr ServiceOptions kLlmService{"--llm", &Options::llm_url, &Options::llm_model,
                                     &Options::llm_key_file};

// Builds the full flag, so prefix "--llm" and name "url" give "--llm-url".
std::string flag(const ServiceOptions& service, std::string_view name) {
  return std::string(service.prefix) + "-" + std::string(name);
}

bool is_service_option(const ServiceOptions& service, std::string_view arg) {
  return arg == flag(service, "url") || arg == flag(service, "model") ||
         arg == flag(service, "key-file");
}

// Validates and stores one value for a flag already known to belong to service. Any flag that is
// neither url nor model is taken as the key file.
std::expected<void, std::string> set_service_option(const ServiceOptions& service,
                                                    std::string_view arg, std::string_view value,
                                                    Options& options) {
  if (arg == flag(service, "url")) {
    if (auto url = http::parse_url(value); !url) {
      return std::unexpected(std::string(arg) + " " + url.error());
    }
    // The text is kept exactly as given, trailing slash included, rather than in parsed form;
    // check_service parses it again.
    options.*service.url = std::string(value);
  } else if (arg == flag(service, "model")) {
    if (value.empty()) return std::unexpected(std::string(arg) + " needs a value");
    options.*service.model = std::string(value);
  } else {
    // Read once here so a bad file stops the start, not the first job.
    if (auto key = crypto::read_key_file(value); !key) return std::unexpected(key.error());
    // Only the path is kept in Options, not the key read from it.
    options.*service.key_file = std::filesystem::path(value);
  }
  return {};
}

// The key travels in every request, so it goes only over TLS or to this
// machine.
std::expected<void, std::string> check_service(const ServiceOptions& service,
                                               const Options& options) {
  // Runs after all flags are read, so it sees the final combination whatever order the flags came
  // in.
  const std::string url_flag = flag(service, "url");
  const auto& url = options.*service.url;
  if (!url) {
    // Without an address, a model or key file on its own is an error; with none of the three, the
    // service is simply off.
    if (!(options.*service.model).empty() || options.*service.key_file) {
      return std::unexpected(flag(service, "model") + " and " + flag(service, "key-file") +
                             " need " + url_flag);
    }
    return {};
  }
  if ((options.*service.model).empty()) {
    return std::unexpected(url_flag + " needs " + flag(service, "model"));
  }
  // Within parse_options, the stored URL has already passed parse_url when it was set, so parsed
  // is used without a further check.
  const auto parsed = http::parse_url(*url);
  if (options.*service.key_file && !parsed->tls && !is_loopback_host(parsed->host)) {
    return std::unexpected(flag(service, "key-file") + " needs an https:// " + url_flag +
                           ": the key would cross the network in the clear");
  }
  return {};
}

}  // namespace

// These wrappers expose the speech service's handling to callers outside this file while the
// service table stays private to it.
std::expected<void, std::string> check_speech_service(const Options& options) {
  return check_service(kSpeechService, options);
}

bool is_speech_option(std::string_view arg) { return is_service_option(kSpeechService, arg); }

std::expected<void, std::string> set_speech_option(std::string_view arg, std::string_view value,
                                                   Options& options) {
  return set_service_option(kSpeechService, arg, value, options);
}

std::expected<Options, std::string> parse_options(std::span<const char* const> args,
                                                  const Environment& env) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // value() consumes the next argument by advancing i, so the loop does not read it again as a
    // flag. At the end of args it returns the "needs a value" error instead.
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      return std::string_view(args[++i]);
    };
    // number() reads the next argument through value() and accepts it only within [min, max],
    // naming that range in the error.
    auto number = [&](int min, int max) -> std::expected<int, std::string> {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      auto parsed = to_int<int>(*text, min, max);
      if (!parsed) {
        return std::unexpected(std::string(arg) + " wants a number from " + std::to_string(min) +
                               " to " + std::to_string(max));
      }
      return *parsed;
    };

    // --help only sets a flag: parsing and the checks after the loop still run, so --help next to
    // a bad option still fails.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--local") {
      options.local = true;
    } else if (arg == "--allow-remote") {
      options.allow_remote = true;
    } else if (arg == "--listen") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      // Scalar options are assigned, so a repeated --listen or --data keeps the last value, while
      // --cors-origin appends each one in order.
      if (auto parsed = parse_listen(*text, options); !parsed) {
        return std::unexpected(parsed.error());
      }
    } else if (arg == "--data") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      options.data_dir = std::filesystem::path(*text);
    } else if (arg == "--public-url") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      std::string url(*text);
      while (url.ends_with('/')) url.pop_back();
      if (!url.starts_with("http://") && !url.starts_with("https://")) {
        return std::unexpected("--public-url wants an http:// or https:// origin");
      }
      options.public_url = url;
    } else if (arg == "--cors-origin") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      options.cors_origins.emplace_back(*text);
    } else if (arg == "--port-file") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      options.port_file = std::filesystem::path(*text);
    } else if (arg == "--threads") {
      auto n = number(1, 64);
      if (!n) return std::unexpected(n.error());
      options.io_threads = *n;
    } else if (arg == "--workers") {
      auto n = number(1, 64);
      if (!n) return std::unexpected(n.error());
      options.workers = *n;
    } else if (arg == "--max-connections") {
      auto n = number(1, 1000000);
      if (!n) return std::unexpected(n.error());
      options.max_connections = static_cast<std::size_t>(*n);
    } else if (arg == "--max-body") {
      // Accepts from 1 KiB up to 1 GiB, that is 1024 * 1024 * 1024 = 1073741824 bytes.
      auto n = number(1024, 1024 * 1024 * 1024);
      if (!n) return std::unexpected(n.error());
      options.max_body = static_cast<std::size_t>(*n);
    } else if (arg == "--code-ttl") {
      auto n = number(1, 24 * 3600);
      if (!n) return std::unexpected(n.error());
      options.code_ttl_seconds = *n;
    } else if (arg == "--trial-days") {
      auto n = number(0, 3650);
      if (!n) return std::unexpected(n.error());
      options.trial_days = *n;
    } else if (arg == "--email-requests-per-hour") {
      auto n = number(1, 1000000);
      if (!n) return std::unexpected(n.error());
      options.email_requests_per_hour = *n;
    } else if (arg == "--analytics-client-rate") {
      auto n = number(1, 1024 * 1024);
      if (!n) return std::unexpected(n.error());
      // Sizes arrive in KiB or MiB and are multiplied in int64. The largest --analytics-max-size,
      // 1048576 MiB, is 2^40 bytes, which no 32-bit int holds.
      options.analytics.client_bytes_per_minute = std::int64_t{*n} * 1024;
    } else if (arg == "--analytics-total-rate") {
      auto n = number(1, 1024 * 1024);
      if (!n) return std::unexpected(n.error());
      options.analytics.total_bytes_per_minute = std::int64_t{*n} * 1024;
    } else if (arg == "--analytics-max-size") {
      auto n = number(1, 1024 * 1024);
      if (!n) return std::unexpected(n.error());
      options.analytics.max_stored_bytes = std::int64_t{*n} * 1024 * 1024;
    } else if (arg == "--analytics-max-age") {
      auto n = number(1, 36500);
      if (!n) return std::unexpected(n.error());
      options.analytics.max_age_days = *n;
    } else if (arg == "--max-upload-mb") {
      auto n = number(1, 1024 * 1024);
      if (!n) return std::unexpected(n.error());
      options.max_upload_bytes = std::int64_t{*n} * 1024 * 1024;
    } else if (arg == "--media-min-free-mb") {
      // 0 is allowed here, unlike the upload size above.
      auto n = number(0, 1024 * 1024 * 1024);
      if (!n) return std::unexpected(n.error());
      options.media_min_free_bytes = std::int64_t{*n} * 1024 * 1024;
    } else if (arg == "--upload-key-file") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      options.upload_key_file = std::filesystem::path(*text);
    } else if (arg == "--llm-context") {
      // The context window must be at least 2048 tokens. "8k" is refused because to_int takes
      // plain digits only.
      auto n = number(2048, 10'000'000);
      if (!n) return std::unexpected(n.error());
      options.llm_context_tokens = static_cast<std::size_t>(*n);
    } else if (is_speech_option(arg) || is_service_option(kLlmService, arg)) {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      const auto& service = is_speech_option(arg) ? kSpeechService : kLlmService;
      if (auto set = set_service_option(service, arg, *text, options); !set) {
        return std::unexpected(set.error());
      }
    } else {
      return std::unexpected("unknown option " + std::string(arg) + " (see --help)");
    }
  }

  if (!options.allow_remote && !is_loopback_host(options.host)) {
    return std::unexpected("refusing to listen on " + options.host +
                           ", which is not a loopback address; add --allow-remote to do so");
  }
  // The two services are checked independently, so a stray --llm-model fails even when the speech
  // service is complete.
  for (const auto& service : {kSpeechService, kLlmService}) {
    if (auto checked = check_service(service, options); !checked) {
      return std::unexpected(checked.error());
    }
  }
  // The environment is consulted only when --data is absent, so a missing HOME is an error only in
  // that case.
  if (options.data_dir.empty()) {
    auto folder = default_data_dir(env);
    if (!folder) return std::unexpected(folder.error());
    options.data_dir = std::move(*folder);
  }
  return options;
}

// Accepts only --email, --data and --help. Any other flag, including server flags such as
// --listen, is refused.
std::expected<SeedOptions, std::string> parse_seed_options(std::span<const char* const> args,
                                                           const Environment& env) {
  SeedOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg != "--email" && arg != "--data") {
      return std::unexpected("unknown seed option " + std::string(arg) + " (see seed --help)");
    }
    // Both accepted flags take a value, so either one at the end of args is refused.
    if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
    const std::string_view value = args[++i];
    if (arg == "--email") {
      options.email = value;
    } else {
      options.data_dir = std::filesystem::path(value);
    }
  }
  // --help returns before the email check, so it succeeds without --email or a data folder.
  if (options.help) return options;
  // An empty --email value is treated like a missing one.
  if (options.email.empty()) return std::unexpected("seed needs --email ADDRESS");
  if (options.data_dir.empty()) {
    auto folder = default_data_dir(env);
    if (!folder) return std::unexpected(folder.error());
    options.data_dir = std::move(*folder);
  }
  return options;
}

std::string seed_usage() {
  return R"(Usage: skivra-server seed --email ADDRESS [--data DIR]

  Fills the workspace of ADDRESS (an account made as sign-up makes it, when
  there is none) with demo meetings, folders, a teamspace and participants.
  A workspace is filled once; running it again adds nothing.

  --email ADDRESS  the account
  --data DIR       data directory (default $XDG_DATA_HOME/skivra-server)
  --help           this text
)";
}

// Each default shown here matches a field initializer in Options or AnalyticsLimits, such as
// --threads 2 and --max-body 1048576, so changing one means changing both.
std::string usage() {
  return R"(Usage: skivra-server [options]
       skivra-server seed --email ADDRESS [--data DIR]   (demo data; seed --help)
       skivra-server transcribe FILE [options]   (see transcribe --help)
       skivra-server analyse --meeting TOKEN [options]   (see analyse --help)

  --listen HOST:PORT   address to serve on (default 127.0.0.1:8787; port 0 picks one)
  --allow-remote       allow a non-loopback listen address
  --data DIR           data directory (default $XDG_DATA_HOME/skivra-server)
  --local              one-machine mode: e-mail codes in the log and in the
                       loopback-only mailbox /dev/mailbox, the consent page that
                       stands in for the identity provider, /dev/analytics,
                       and any loopback origin allowed for CORS
  --public-url URL     origin under which browsers reach this server
  --cors-origin ORIGIN another origin allowed to call the API (repeatable)
  --port-file FILE     write the bound port to FILE once listening
  --threads N          I/O threads (default 2)
  --workers N          threads for password hashing (default 2)
  --max-connections N  client connections open at once; more wait to be
                       accepted (default 1024)
  --max-body BYTES     largest request body accepted (default 1048576)
  --code-ttl SECONDS   lifetime of e-mail codes (default 600)
  --trial-days N       trial length given to new workspaces (stored; 0 = none)
  --email-requests-per-hour N  sign-in look-ups and e-mail codes one client
                       address may ask for per hour (default 50)
  --analytics-client-rate KIB  analytics a client address may send per minute
                       (default 256)
  --analytics-total-rate KIB   analytics all clients together may send per
                       minute (default 4096)
  --analytics-max-size MIB     stored analytics kept at most; the oldest events
                       go first (default 256)
  --analytics-max-age DAYS     analytics events kept at most this long (default 180)
  --max-upload-mb N    largest media file one import may upload (default 2048)
  --media-min-free-mb N  free space uploads always leave on the data folder's
                       disk; an upload that would eat into it is refused
                       (default 1024)
  --upload-key-file FILE  key that signs upload addresses (default: made as
                       upload.key in the data directory)
  --speech-url URL     a hosted transcription service (OpenAI-compatible
                       /v1/audio/transcriptions) for batch work and for
                       languages the built-in engine lacks
  --speech-model NAME  the model that service is asked for
  --speech-key-file FILE  its bearer key, in a file only this user can read
  --llm-url URL        a language model service (OpenAI-compatible
                       /v1/chat/completions, hosted or on this machine) for
                       overviews, outlines, insights and titles; without it
                       they are made by local methods
  --llm-model NAME     the model that service is asked for
  --llm-key-file FILE  its bearer key, in a file only this user can read
  --llm-context TOKENS  the model's context window, prompt and answer
                       together (default 8192); longer meetings are taken
                       in parts that fit
  --help               this text
)";
}

}  // namespace skivra::server
