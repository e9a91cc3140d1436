// Native listeners of named events. Backends own one and feed it every event,
// whether the program or a page emitted it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace skivra::shell {

class EventBus {
 public:
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);
  // Calls every handler of `event` in registration order. A handler may
  // listen or unlisten while it runs; changes apply to the next dispatch.
  void dispatch(std::string_view event, const Json& payload) const;

 private:
  struct Listener {
    std::string event;
    EventHandler handler;
  };
  ListenerId next_id_ = 1;
  std::map<ListenerId, Listener> listeners_;
};

}  // namespace skivra::shell
