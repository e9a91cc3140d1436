#pragma once
// The notepad for a running server: its calls, with the enhancer the
// options choose (the language model when --llm-url is given, else the
// local method).

#include <expected>
#include <memory>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "notepad/enhancer.hpp"
#include "options.hpp"

namespace skivra::server::notepad {

base::Result<std::shared_ptr<const Enhancer>> configured_enhancer(const Options& options);

std::expected<void, std::string> add_notepad(const Options& options, http::Router& router,
                                             api::Services& services);

}  // namespace skivra::server::notepad
