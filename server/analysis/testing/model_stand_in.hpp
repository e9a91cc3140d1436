#pragma once
// A model engine asking a stand-in chat service on a loopback port, which
// answers each analysis prompt as the test scripts it for that prompt's
// kind ("title", "overview", "outline", "insights", "map", "reduce").

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/model_engine.hpp"
#include "testing/chat_service.hpp"

namespace skivra::server::analysis::testing {

using PromptAnswer =
    std::function<server::testing::ChatAnswer(std::string_view kind, const std::string& prompt)>;

// The name of the prompt file `prompt` was filled from; empty when none.
std::string prompt_kind(std::string_view prompt);

// What the engine asked in one request.
struct Asked {
  std::string kind;
  std::string prompt;  // the one user message
  std::size_t tokens;  // as the engine estimates a request
  nlohmann::json max_tokens;
};

class ModelStandIn {
 public:
  explicit ModelStandIn(PromptAnswer answer, ModelBudget budget = ModelBudget::for_context(32768));

  const ModelEngine& engine() const { return *engine_; }
  std::shared_ptr<const ModelEngine> shared_engine() const { return engine_; }
  const server::testing::ChatStandIn& service() const { return service_; }
  std::vector<Asked> asked() const;
  std::vector<std::string> kinds() const;  // of asked(), in order

 private:
  server::testing::ChatStandIn service_;
  std::shared_ptr<const ModelEngine> engine_;
};

}  // namespace skivra::server::analysis::testing
