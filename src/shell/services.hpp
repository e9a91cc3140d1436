// Desktop services beyond windows and pages: system notifications, the
// default handler for a URL, and the native save dialog. The program gets
// them injected, so unit tests use fakes; backends implement them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace skivra::shell {

// ----------------------------------------------------------- notifications
struct NotificationButton {
  std::string id;       // reported back when pressed
  std::string caption;  // shown on the button
};

struct NotificationContent {
  // A reminder stays on screen with a sound until acted on; a plain
  // notification comes and goes like any other.
  enum class Kind { kReminder, kPlain };
  std::string app_id;  // desktop entry name on Linux, application user model id on Windows
  std::string title;
  std::string body;
  std::string icon;  // a name from the desktop's icon theme; empty: the program's own
  std::vector<NotificationButton> buttons;  // in display order
  Kind kind = Kind::kReminder;
};

// The pressed button's id, or an empty text for a click on the body. Runs on
// the main thread, at most once per activation.
using NotificationActivated = std::function<void(std::string_view action)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification. The handler is kept until the notification
  // closes, and released then.
  virtual Status show(const NotificationContent& content, NotificationActivated on_activated) = 0;
  // True when the desktop's notification service answers. Main thread.
  virtual bool service_running() = 0;
};

// ------------------------------------------------------------ URL handler
class Opener {
 public:
  virtual ~Opener() = default;
  // Hands `url`, unchanged, to the system's default handler for its scheme.
  virtual Status open(const std::string& url) = 0;
};

// ------------------------------------------------------------ save dialog
struct SaveFileType {
  std::string name;     // "TXT file"
  std::string pattern;  // "*.txt"
};

struct SaveDialogRequest {
  std::string title;
  std::string file_name;  // proposed
  std::optional<SaveFileType> file_type;
};

// The user's answer: the chosen path, nothing when cancelled, or a failure text.
using SaveDialogOutcome = Result<std::optional<std::filesystem::path>>;

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Main thread. Shows the dialog without blocking the event loop and calls
  // `done` once on the main thread when the user answers. Dropping `done`
  // without calling it means the dialog ended without an outcome.
  virtual void ask(const SaveDialogRequest& request,
                   std::function<void(SaveDialogOutcome)> done) = 0;
};

}  // namespace skivra::shell
