/*
 * Keeps native listeners in a map keyed by id. Ids only increase, so walking the map follows
 * registration order.
 */
#include "shell/event_bus.hpp"

namespace skivra::shell {

ListenerId EventBus::listen(std::string event, EventHandler handler) {
  const ListenerId id = next_id_++;
  listeners_.emplace(id, Listener{std::move(event), std::move(handler)});
  return id;
}

void EventBus::unlisten(ListenerId id) { listeners_.erase(id); }

void EventBus::dispatch(std::string_view event, const Json& payload) const {
  // Matching handlers are copied out first, so a handler that listens or unlistens never changes
  // the map being walked.
  std::vector<EventHandler> matching;
  for (const auto& [id, listener] : listeners_) {
    if (listener.event == event) matching.push_back(listener.handler);
  }
  for (const auto& handler : matching) handler(payload);
}

}  // namespace skivra::shell
