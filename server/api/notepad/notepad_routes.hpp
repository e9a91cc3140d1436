#pragma once
// The notepad's calls: a user's notes on a meeting, read and saved as the
// editor's document, and their enhancement, answered as newline-delimited
// JSON events ({"type": "reasoning_delta" | "content_delta", "delta"},
// then {"type": "done"} or {"type": "error", "message"}).

#include <memory>

#include "api/services.hpp"
#include "http/router.hpp"
#include "notepad/enhancer.hpp"

namespace skivra::server::api::notepad {

inline constexpr std::string_view kEventStreamType = "application/x-ndjson";
// Markdown sent for enhancement beyond this is refused.
inline constexpr std::size_t kMaxNotesBytes = 256 * 1024;

void add_routes(http::Router& router, Services& services,
                std::shared_ptr<const server::notepad::Enhancer> enhancer);

}  // namespace skivra::server::api::notepad
