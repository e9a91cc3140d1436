// One running instance per user on Linux. The first process holds a lock in
// the user's runtime directory and listens on a Unix socket beside it; a later
// process hands its text to the first one over that socket and ends. Only the
// same user can hand over, and a process that cannot reach the first one
// starts on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "shell/shell.hpp"

namespace skivra::shell::gtk {

// Every hand-over carries this kind; the stream may carry nothing else.
inline constexpr std::uint32_t kHandoverKind = 1542;
inline constexpr std::size_t kMaxHandoverBytes = 1 << 20;
inline constexpr std::size_t kHandoverHeaderBytes = 8;

// Kind and length, both 32-bit big-endian, then the text.
std::string frame_handover(std::string_view text);

// Reads one framed hand-over from a byte stream that arrives in pieces.
class HandoverReader {
 public:
  enum class State { kNeedMore, kDone, kRejected };
  State feed(std::string_view bytes);
  State state() const { return state_; }
  const std::string& text() const { return text_; }
  // Why the message was refused, once rejected.
  const std::string& reason() const { return reason_; }

 private:
  State state_ = State::kNeedMore;
  std::string header_;
  std::optional<std::size_t> length_;
  std::string text_;
  std::string reason_;
};

struct SingleInstanceOptions {
  std::string identifier;
  // What this process sends when another instance runs.
  std::string handover;
  // The text a later launch sent. Main thread.
  std::function<void(App&, std::string text)> on_handover;
  base::LogLine log_line;
  // Empty: $XDG_RUNTIME_DIR, else a private directory under /tmp.
  std::filesystem::path runtime_dir;
  // How long a peer may take to deliver its message or its answer.
  std::chrono::milliseconds peer_timeout{2000};
  // How long a later launch keeps trying to reach a first one that holds the
  // lock but is not listening yet.
  std::chrono::milliseconds connect_patience{1000};
};

// The facility. When another instance runs and takes the hand-over, start()
// calls App::exit(0) so the shell ends before any window exists.
std::unique_ptr<Facility> make_single_instance(SingleInstanceOptions options);

}  // namespace skivra::shell::gtk
