#pragma once
// The public site: the web build served from the same asset table and the
// same path rule as the desktop program's web view.

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "http/router.hpp"

namespace skivra::server::site {

// A handler for every path outside the API. `blob` must outlive it.
std::expected<http::Handler, std::string> make_handler(std::span<const std::byte> blob);

}  // namespace skivra::server::site
