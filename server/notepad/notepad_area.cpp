/*
 * Chooses the notepad's enhancer from the options and registers the notepad routes with it. A
 * configured language-model client gives a ModelEnhancer whose token budget comes from
 * --llm-context, no client gives the LocalEnhancer, and a client error stops before any route is
 * added.
 */
#include "notepad/notepad_area.hpp"

#include "api/notepad/notepad_routes.hpp"
#include "llm/configured_client.hpp"
#include "notepad/local_enhancer.hpp"
#include "notepad/model_enhancer.hpp"

namespace skivra::server::notepad {

base::Result<std::shared_ptr<const Enhancer>> configured_enhancer(const Options& options) {
  auto client = llm::configured_client(options);
  if (!client) return std::unexpected(client.error());
  // A successful call that yields no client means no model service is configured, so the local
  // method is used.
  if (!*client) return std::make_shared<LocalEnhancer>();
  return std::make_shared<ModelEnhancer>(
      std::shared_ptr<const llm::Client>(std::move(*client)),
      analysis::ModelBudget::for_context(options.llm_context_tokens));
}

std::expected<void, std::string> add_notepad(const Options& options, http::Router& router,
                                             api::Services& services) {
  auto enhancer = configured_enhancer(options);
  if (!enhancer) return std::unexpected(enhancer.error());
  api::notepad::add_routes(router, services, std::move(*enhancer));
  return {};
}

}  // namespace skivra::server::notepad
