#pragma once
// The engines a server's options ask for: the hosted service first when an
// address is given (batch work and every language), then the built-in
// English engine, which is also the only streaming engine.

#include "base/result.hpp"
#include "options.hpp"
#include "speech/engine.hpp"

namespace skivra::server::speech {

base::Result<Engines> configured_engines(const Options& options);

}  // namespace skivra::server::speech
