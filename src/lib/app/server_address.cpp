#include "lib/app/server_address.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "lib/files/atomic_write.hpp"

namespace skivra::app {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '-' || c == '.';
}

// The port digits after ":"; nullopt when they are not a port number.
std::optional<unsigned> parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// "host[:port]" or "[v6][:port]" split; nullopt when malformed.
std::optional<std::pair<std::string_view, std::string_view>> split_authority(
    std::string_view authority) {
  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    host = authority.substr(0, close + 1);
    const auto inner = host.substr(1, host.size() - 2);
    if (!std::ranges::all_of(inner, [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    if (host.empty() || !std::ranges::all_of(host, is_host_char)) return std::nullopt;
  }
  if (rest.empty()) return std::pair{host, std::string_view{}};
  if (!rest.starts_with(':') || !parse_port(rest.substr(1))) return std::nullopt;
  return std::pair{host, rest.substr(1)};
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An address is a few dozen bytes; anything longer is not one.
constexpr std::streamsize kSavedFileLimit = 4096;

}  // namespace

std::expected<std::string, std::string> parse_server_origin(std::string_view text) {
  const std::string scheme_text = lower(text.substr(0, std::min<std::size_t>(text.size(), 8)));
  std::string_view scheme;
  if (scheme_text.starts_with("http://")) {
    scheme = "http";
  } else if (scheme_text.starts_with("https://")) {
    scheme = "https";
  } else {
    return std::unexpected(std::string(kServerUrlNotHttp));
  }
  std::string_view authority = text.substr(scheme.size() + 3);
  if (authority.ends_with('/')) authority.remove_suffix(1);
  if (authority.find_first_of("/?#\\@") != std::string_view::npos) {
    return std::unexpected(std::string(kServerUrlNotOrigin));
  }
  const auto parts = split_authority(authority);
  if (!parts) return std::unexpected(std::string(kServerUrlBadHost));
  const auto [host, port_text] = *parts;
  const unsigned port = port_text.empty() ? 0 : *parse_port(port_text);
  const bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  std::string origin = std::string(scheme) + "://" + lower(host);
  if (port != 0 && !default_port) origin += ":" + std::to_string(port);
  return origin;
}

std::expected<std::optional<std::string>, std::string> server_origin_from_env(
    const EnvLookup& env) {
  const char* value = env(kServerUrlVariable);
  if (value == nullptr || *value == '\0') return std::optional<std::string>{};
  auto origin = parse_server_origin(value);
  if (!origin) return std::unexpected(std::string(kServerUrlVariable) + ": " + origin.error());
  return std::optional<std::string>{std::move(*origin)};
}

std::expected<std::optional<std::string>, std::string> read_saved_server(
    const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return std::optional<std::string>{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": cannot be read");
  std::string text(static_cast<std::size_t>(kSavedFileLimit) + 1, '\0');
  in.read(text.data(), kSavedFileLimit + 1);
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(path.string() + ": cannot be read");
  if (text.size() > static_cast<std::size_t>(kSavedFileLimit)) {
    return std::unexpected(path.string() + ": " + std::string(kServerUrlNotOrigin));
  }
  auto origin = parse_server_origin(trimmed(text));
  if (!origin) return std::unexpected(path.string() + ": " + origin.error());
  return std::optional<std::string>{std::move(*origin)};
}

std::expected<std::optional<std::string>, std::string> save_server(
    const std::filesystem::path& path, std::string_view text) {
  text = trimmed(text);
  std::error_code error;
  if (text.empty()) {
    std::filesystem::remove(path, error);
    if (error) return std::unexpected("cannot forget the saved server address: " + error.message());
    return std::optional<std::string>{};
  }
  auto origin = parse_server_origin(text);
  if (!origin) return std::unexpected(origin.error());
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected("cannot save the server address: " + error.message());
  if (auto written = files::write_file_atomically(path, *origin + "\n"); !written) {
    return std::unexpected("cannot save the server address: " + written.error());
  }
  return std::optional<std::string>{std::move(*origin)};
}

std::optional<std::string> server_origin_in_use(const std::filesystem::path& saved_file,
                                                const EnvLookup& env, const base::LogLine& report) {
  auto saved = read_saved_server(saved_file);
  if (!saved) report(saved.error() + "; the saved server address is ignored");
  if (saved && *saved) return **saved;
  auto from_env = server_origin_from_env(env);
  if (!from_env) report(from_env.error() + "; using " + std::string(kLocalServer));
  return from_env.value_or(std::nullopt);
}

std::string on_server(std::string_view address, std::string_view origin) {
  if (!address.starts_with(kLocalServer)) return std::string(address);
  const std::string_view rest = address.substr(kLocalServer.size());
  // "http://127.0.0.1:87870" is another port, not an address on the server.
  if (!rest.empty() && rest.find_first_of("/?#") != 0) return std::string(address);
  return std::string(origin) + std::string(rest);
}

AppConfig with_server(AppConfig config, std::string_view origin) {
  config.google_auth_endpoint = on_server(config.google_auth_endpoint, origin);
  const auto endpoints = config.updater.find("endpoints");
  if (endpoints != config.updater.end() && endpoints->is_array()) {
    for (auto& endpoint : *endpoints) {
      if (endpoint.is_string())
        endpoint = on_server(endpoint.get_ref<const std::string&>(), origin);
    }
  }
  return config;
}

namespace {

shell::Json origin_or_null(const std::optional<std::string>& origin) {
  return origin ? shell::Json(*origin) : shell::Json(nullptr);
}

}  // namespace

void ServerAddressModule::register_commands(bridge::CommandRouter& router) {
  router.on("desktop_server_url",
            [in_use = in_use_](const shell::Json&) -> shell::Result<shell::Json> {
              return origin_or_null(in_use);
            });
  router.on("desktop_saved_server_url",
            [file = saved_file_](const shell::Json&) -> shell::Result<shell::Json> {
              auto saved = read_saved_server(file);
              if (!saved) return std::unexpected(saved.error());
              return origin_or_null(*saved);
            });
  router.on("save_desktop_server_url",
            [file = saved_file_](const shell::Json& args) -> shell::Result<shell::Json> {
              // A missing or null address forgets the saved one, as an empty one does.
              const auto& url = args.at("url");
              auto saved =
                  save_server(file, url.is_string() ? url.get_ref<const std::string&>() : "");
              if (!saved) return std::unexpected(saved.error());
              return origin_or_null(*saved);
            });
}

}  // namespace skivra::app
