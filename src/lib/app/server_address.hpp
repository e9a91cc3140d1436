// The skivra-server the desktop program works with: the address saved on the
// desktop settings page, else the one SKIVRA_SERVER_URL names, else the local
// server, so a team can share one server. It is chosen once at start: the
// front end asks for it (desktop_server_url) and the program's own calls to
// the server (the consent page of the sign-in hand-off, update checks) use it
// too, so both sides always talk to the same server.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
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

// The file in the program's configuration folder that holds the saved address.
inline constexpr std::string_view kSavedServerFile = "server-address";

// `text` as an origin ("scheme://host[:port]", lower case, default port
// dropped); one trailing "/" is allowed, nothing else after the authority.
std::expected<std::string, std::string> parse_server_origin(std::string_view text);

// The origin SKIVRA_SERVER_URL names; nullopt when it is unset or empty.
std::expected<std::optional<std::string>, std::string> server_origin_from_env(const EnvLookup& env);

// The address saved in `path`; nullopt when none is. Contents that are not an
// origin (edited by hand, say) are an error naming the file's problem.
std::expected<std::optional<std::string>, std::string> read_saved_server(
    const std::filesystem::path& path);

// Saves `text` in `path` as its origin, or forgets the saved address when
// `text` is empty. Returns what is saved now; a refused address changes nothing.
std::expected<std::optional<std::string>, std::string> save_server(
    const std::filesystem::path& path, std::string_view text);

// The origin this run uses: the saved address, else the environment's; nullopt
// for the local server. An unusable source is reported and skipped.
std::optional<std::string> server_origin_in_use(const std::filesystem::path& saved_file,
                                                const EnvLookup& env, const base::LogLine& report);

// `address` moved onto `origin` when it is kLocalServer or lies under it;
// any other address (a deployment's) is returned as it is.
std::string on_server(std::string_view address, std::string_view origin);

// `config` with its server addresses (sign-in consent page, update
// endpoints) moved onto `origin` by on_server.
AppConfig with_server(AppConfig config, std::string_view origin);

// desktop_server_url answers the origin in use (null: the local server);
// desktop_saved_server_url and save_desktop_server_url read and change the
// saved address, which applies from the next start.
class ServerAddressModule final : public Module {
 public:
  ServerAddressModule(std::optional<std::string> in_use, std::filesystem::path saved_file)
      : in_use_(std::move(in_use)), saved_file_(std::move(saved_file)) {}
  void register_commands(bridge::CommandRouter& router) override;

 private:
  std::optional<std::string> in_use_;
  std::filesystem::path saved_file_;
};

}  // namespace skivra::app
