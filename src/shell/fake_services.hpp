// Recording stand-ins for the desktop services, for unit tests.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "shell/services.hpp"

namespace skivra::shell::fake {

class Opener final : public shell::Opener {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    if (!failure.empty()) return std::unexpected(failure);
    return {};
  }
  std::vector<std::string> opened;
  std::string failure;  // non-empty: every open fails with it
};

class Notifier final : public shell::Notifier {
 public:
  struct Shown {
    NotificationContent content;
    NotificationActivated on_activated;
  };
  Status show(const NotificationContent& content, NotificationActivated on_activated) override {
    if (!failure.empty()) return std::unexpected(failure);
    shown.push_back({content, std::move(on_activated)});
    return {};
  }
  bool service_running() override { return running; }
  std::vector<Shown> shown;
  std::string failure;
  bool running = true;
};

// Keeps each question until the test answers it.
class SaveDialog final : public shell::SaveDialog {
 public:
  struct Question {
    SaveDialogRequest request;
    std::function<void(SaveDialogOutcome)> done;
  };
  void ask(const SaveDialogRequest& request, std::function<void(SaveDialogOutcome)> done) override {
    asked.push_back(request);
    open.push_back({request, std::move(done)});
  }
  // Answers the oldest open question.
  void answer(SaveDialogOutcome outcome) {
    auto done = std::move(open.front().done);
    open.pop_front();
    done(std::move(outcome));
  }
  // Ends the oldest open question without an answer.
  void drop() { open.pop_front(); }

  std::vector<SaveDialogRequest> asked;
  std::deque<Question> open;
};

}  // namespace skivra::shell::fake
