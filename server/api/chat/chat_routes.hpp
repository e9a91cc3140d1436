#pragma once
// The workspace chat calls: recent chats, a chat with its messages, the
// latest chat of a meeting, starting and renaming a chat, and the two event
// streams (the assistant's run and the automatic title).

#include <expected>
#include <memory>
#include <string>

#include "api/services.hpp"
#include "http/router.hpp"
#include "llm/chat.hpp"
#include "options.hpp"

namespace skivra::server::api::chat {

// `model` may be null: the local answerer then answers.
void add_routes(http::Router& router, Services& services, std::shared_ptr<const llm::Client> model);

// The area with the model the options configure, if any.
std::expected<void, std::string> add_chat(const Options& options, http::Router& router,
                                          Services& services);

}  // namespace skivra::server::api::chat
