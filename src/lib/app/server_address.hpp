// The skivra-server the desktop program works with: the local server, or the
// one SKIVRA_SERVER_URL names, so a team can share one server. The front end
// asks for it (desktop_server_url); the program's own calls to the server
// (the consent page of the sign-in hand-off, update checks) use it too.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app/config.hpp"
#include "lib/app/module.hpp"

namespace skivra::app {

// The local profile's server; compiled-in addresses on it follow the choice.
inline constexpr std::string_view kLocalServer = "http://127.0.0.1:8787";
inline constexpr const char* kServerUrlVariable = "SKIVRA_SERVER_URL";

inline constexpr std::string_view kServerUrlNotHttp =
    "the server address must start with http:// or https://";
inline constexpr std::string_view kServerUrlBadHost =
    "the server address has no valid host and port";
inline constexpr std::string_view kServerUrlNotOrigin =
    "the server address must be an origin only, without user, path, query or fragment";

// `text` as an origin ("scheme://host[:port]", lower case, default port
// dropped); one trailing "/" is allowed, nothing else after the authority.
std::expected<std::string, std::string> parse_server_origin(std::string_view text);

// The origin SKIVRA_SERVER_URL names; nullopt when it is unset or empty.
std::expected<std::optional<std::string>, std::string> server_origin_from_env(const EnvLookup& env);

// `address` moved onto `origin` when it is kLocalServer or lies under it;
// any other address (a deployment's) is returned as it is.
std::string on_server(std::string_view address, std::string_view origin);

// `config` with its server addresses (sign-in consent page, update
// endpoints) moved onto `origin` by on_server.
AppConfig with_server(AppConfig config, std::string_view origin);

// Answers desktop_server_url: the origin from the environment, or null.
class ServerAddressModule final : public Module {
 public:
  explicit ServerAddressModule(std::optional<std::string> origin) : origin_(std::move(origin)) {}
  void register_commands(bridge::CommandRouter& router) override;

 private:
  std::optional<std::string> origin_;
};

}  // namespace skivra::app
