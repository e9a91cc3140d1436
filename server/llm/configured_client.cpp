/*
 * Builds the OpenAI-compatible client from the server options, and succeeds with a null client
 * when no model address is configured.
 */
#include "llm/configured_client.hpp"

#include "llm/openai_client.hpp"

namespace skivra::server::llm {

base::Result<std::unique_ptr<Client>> configured_client(const Options& options) {
  if (!options.llm_url) return nullptr;
  ClientSettings settings;
  settings.url = *options.llm_url;
  settings.model = options.llm_model;
  settings.key_file = options.llm_key_file;
  auto client = OpenAiClient::create(std::move(settings));
  if (!client) return std::unexpected(client.error());
  return std::make_unique<OpenAiClient>(std::move(*client));
}

}  // namespace skivra::server::llm
