#pragma once
// /v1/listen as a streaming endpoint of the running server: its tokens over
// the server's database, and the engines the server's options configure,
// loaded when the first stream needs them so that start-up stays quick.

#include "api/listen/listen_service.hpp"
#include "options.hpp"
#include "service.hpp"

namespace skivra::server::api::listen {

StreamEndpointFactory speech_stream_endpoint(const Options& options, ListenSettings settings = {});

}  // namespace skivra::server::api::listen
