#include "analysis/testing/model_stand_in.hpp"

#include <stdexcept>

#include "llm/openai_client.hpp"
#include "llm/prompts.hpp"
#include "llm/tokens.hpp"

namespace skivra::server::analysis::testing {
namespace {

std::string prompt_of(const nlohmann::json& body) {
  const nlohmann::json messages =
      body.is_object() ? body.value("messages", nlohmann::json()) : nlohmann::json();
  // Anything but exactly one message gives an empty prompt.
  if (!messages.is_array() || messages.size() != 1) return {};
  const nlohmann::json content = messages[0].value("content", nlohmann::json());
  return content.is_string() ? content.get<std::string>() : std::string();
}

std::shared_ptr<const ModelEngine> engine_for(const std::string& url, ModelBudget budget) {
  llm::ClientSettings settings;
  settings.url = url;
  settings.model = "stand-in-model";
  // A single attempt, so a scripted failure reaches the engine instead of being retried.
  settings.retry.max_attempts = 1;
  auto client = llm::OpenAiClient::create(std::move(settings));
  if (!client) throw std::runtime_error(client.error());
  return std::make_shared<ModelEngine>(std::make_shared<llm::OpenAiClient>(std::move(*client)),
                                       budget);
}

}  // namespace

std::string prompt_kind(std::string_view prompt) {
  for (const llm::PromptFile& file : llm::prompt_files()) {
    // Each prompt opens with words of its own, before any placeholder.
    const std::string_view opening = file.text.substr(0, file.text.find_first_of("{\n"));
    if (prompt.starts_with(opening)) return std::string(file.name);
  }
  return {};
}

ModelStandIn::ModelStandIn(PromptAnswer answer, ModelBudget budget)
    : service_(
          [scripted = std::move(answer)](const server::testing::ChatRequest& request, std::size_t) {
            const std::string prompt = prompt_of(request.body);
            return scripted(prompt_kind(prompt), prompt);
          }),
      engine_(engine_for(service_.url(), budget)) {}

std::vector<Asked> ModelStandIn::asked() const {
  std::vector<Asked> out;
  for (const server::testing::ChatRequest& request : service_.received()) {
    const std::string prompt = prompt_of(request.body);
    out.push_back({.kind = prompt_kind(prompt),
                   .prompt = prompt,
                   .tokens = llm::estimate_tokens(prompt) + llm::kTokensPerMessage,
                   .max_tokens = request.body.is_object()
                                     ? request.body.value("max_tokens", nlohmann::json())
                                     : nlohmann::json()});
  }
  return out;
}

std::vector<std::string> ModelStandIn::kinds() const {
  std::vector<std::string> out;
  for (const Asked& each : asked()) out.push_back(each.kind);
  return out;
}

}  // namespace skivra::server::analysis::testing
