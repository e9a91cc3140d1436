#pragma once
// The analysis engine the server's options ask for: the model-backed one
// when a language model service is configured, else the local one.

#include <memory>

#include "analysis/engine.hpp"
#include "options.hpp"

namespace skivra::server::analysis {

Result<std::shared_ptr<const Engine>> configured_engine(const Options& options);

}  // namespace skivra::server::analysis
