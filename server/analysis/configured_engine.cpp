/*
 * Builds the engine the options call for: a failed client set-up is passed on, no client gives the
 * local engine, and a client gives a model engine budgeted to the configured context size.
 */
#include "analysis/configured_engine.hpp"

#include "analysis/local_engine.hpp"
#include "analysis/model_engine.hpp"
#include "llm/configured_client.hpp"

namespace skivra::server::analysis {

Result<std::shared_ptr<const Engine>> configured_engine(const Options& options) {
  auto client = llm::configured_client(options);
  if (!client) return std::unexpected(client.error());
  if (!*client) return std::make_shared<LocalEngine>();
  return std::make_shared<ModelEngine>(std::shared_ptr<const llm::Client>(std::move(*client)),
                                       ModelBudget::for_context(options.llm_context_tokens));
}

}  // namespace skivra::server::analysis
