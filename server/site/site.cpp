#include "site/site.hpp"

#include <memory>

#include "http/envelope.hpp"
#include "lib/assets/asset_serve.hpp"
#include "lib/assets/asset_table.hpp"

namespace skivra::server::site {

std::expected<http::Handler, std::string> make_handler(std::span<const std::byte> blob) {
  auto opened = assets::AssetTable::open(blob);
  if (!opened) return std::unexpected("the packed site is unusable: " + opened.error());
  auto table = std::make_shared<const assets::AssetTable>(std::move(*opened));
  return [table](const http::Request& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      http::Response response = http::failure(405, "method not allowed");
      response.set_header("Allow", "GET, HEAD");
      return response;
    }
    const bool navigation =
        request.header("Accept").value_or("").find("text/html") != std::string_view::npos;
    assets::ServedAsset served = assets::serve(*table, request.target, navigation);
    http::Response response;
    response.status = static_cast<unsigned>(served.status);
    response.content_type = served.mime;
    if (request.method == "GET") response.body = std::move(served.body);
    // Build output under /_nuxt/ is named by content hash and never changes.
    response.set_header("Cache-Control", served.key.starts_with("/_nuxt/")
                                             ? "public, max-age=31536000, immutable"
                                             : "no-cache");
    return response;
  };
}

}  // namespace skivra::server::site
