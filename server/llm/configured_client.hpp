#pragma once
// The language-model client the server's options name.

#include <memory>

#include "base/result.hpp"
#include "llm/chat.hpp"
#include "options.hpp"

namespace skivra::server::llm {

// Null when no model service is configured: the features then use their
// local methods.
base::Result<std::unique_ptr<Client>> configured_client(const Options& options);

}  // namespace skivra::server::llm
