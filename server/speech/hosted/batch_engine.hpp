#pragma once
// The hosted transcription service as one of the server's batch engines. It
// takes every language; "auto" (and the other values that let the engine
// choose) sends none, so the service detects it.

#include <memory>

#include "speech/engine.hpp"
#include "speech/hosted/hosted_engine.hpp"

namespace skivra::server::speech::hosted {

class HostedBatchEngine final : public BatchEngine {
 public:
  explicit HostedBatchEngine(HostedEngine engine) : engine_(std::move(engine)) {}

  bool supports(std::string_view language) const override;
  base::Result<std::vector<Word>> recognize(std::span<const std::int16_t> pcm,
                                            const RecognitionOptions& options,
                                            const Progress& progress) override;

 private:
  const HostedEngine engine_;
};

}  // namespace skivra::server::speech::hosted
