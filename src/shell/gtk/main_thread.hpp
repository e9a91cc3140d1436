// Hand-offs to the GTK main thread. GTK and WebKit may only be touched there.
#pragma once

#include <functional>

namespace skivra::shell::gtk {

// Remembers the calling thread as the main thread. Called once by run().
void mark_main_thread();
bool on_main_thread();

// Queues `task` for the main loop; never runs it inline. Any thread.
void post_to_main(std::function<void()> task);

// Runs `task` now when called on the main thread, else queues it. Any thread.
void run_on_main(std::function<void()> task);

}  // namespace skivra::shell::gtk
