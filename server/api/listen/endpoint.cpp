/*
 * Makes /v1/listen a streaming endpoint: the factory copies the options and settings, and each
 * endpoint it builds owns a lazy engine loader, the tokens and the ListenService that adds the
 * routes. The service asks the loader for an engine per language, and the loader loads every
 * configured engine in one go the first time any stream asks.
 */
#include "api/listen/endpoint.hpp"

#include <mutex>

#include "speech/configured_engines.hpp"

namespace skivra::server::api::listen {
namespace {

// The configured engines, loaded once on first use; a failure to load is
// every stream's answer until the server is restarted with other options.
class LoadedOnFirstUse {
 public:
  explicit LoadedOnFirstUse(Options options) : options_(std::move(options)) {}

  base::Result<std::shared_ptr<speech::StreamingEngine>> streaming_for(std::string_view language) {
    // call_once runs the load a single time even when several recognizer threads ask at once;
    // later calls reuse the stored result, success or error.
    std::call_once(once_, [this] { engines_ = speech::configured_engines(options_); });
    if (!*engines_) return std::unexpected(engines_->error());
    return (*engines_)->streaming_for(language);
  }

 private:
  const Options options_;
  std::once_flag once_;
  std::optional<base::Result<speech::Engines>> engines_;
};

class ListenEndpoint final : public StreamEndpoint {
 public:
  // Members are built in declaration order, so tokens_ exists before service_ takes a reference to
  // it, and service_ is destroyed first, stopping its recognizers while tokens_ still lives.
  ListenEndpoint(const Options& options, ListenSettings settings, EndpointContext context)
      : engines_(std::make_shared<LoadedOnFirstUse>(options)),
        tokens_(context.database, context.clock_ms),
        service_([engines = engines_](
                     std::string_view language) { return engines->streaming_for(language); },
                 tokens_, settings, context.log) {
    service_.add_routes(context.router);
  }

  void close_streams() override { service_.close_streams(); }
  void stop() override { service_.stop(); }

 private:
  std::shared_ptr<LoadedOnFirstUse> engines_;
  Tokens tokens_;
  ListenService service_;
};

}  // namespace

StreamEndpointFactory speech_stream_endpoint(const Options& options, ListenSettings settings) {
  return
      [options, settings](
          EndpointContext context) -> std::expected<std::unique_ptr<StreamEndpoint>, std::string> {
        return std::make_unique<ListenEndpoint>(options, settings, std::move(context));
      };
}

}  // namespace skivra::server::api::listen
