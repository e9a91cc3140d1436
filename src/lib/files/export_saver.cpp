/*
 * Queues save requests and runs their save dialogs one at a time. save decodes at once and replies
 * immediately on failure; otherwise the request waits in waiting_, and ask_next hands the front
 * one to the dialog inside a shared Answer. The dialog's callback, or the Answer's destruction
 * when the callback is dropped, calls finish. finish writes the file, replies, clears asking_ and
 * starts the next dialog.
 */
#include "lib/files/export_saver.hpp"

#include <system_error>

#include "base/base64.hpp"
#include "lib/files/atomic_write.hpp"
#include "lib/files/errors.hpp"
#include "lib/files/file_name.hpp"

namespace skivra::files {

// Delivers the dialog's outcome once; a dialog that ends without answering
// (the callback dropped) is answered with kNoDialogResult.
class ExportSaver::Answer {
 public:
  Answer(ExportSaver& saver, Pending pending) : saver_(saver), pending_(std::move(pending)) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  // Runs when the last copy of the dialog callback goes away; pending_ is still alive during this
  // body.
  ~Answer() {
    if (!delivered_) deliver(std::unexpected(std::string(kNoDialogResult)));
  }
  void deliver(shell::SaveDialogOutcome outcome) {
    // A second deliver is ignored, so the reply is sent once.
    if (delivered_) return;
    delivered_ = true;
    saver_.finish(pending_, std::move(outcome));
  }

 private:
  ExportSaver& saver_;
  Pending pending_;
  bool delivered_ = false;
};

shell::Json save_result(bool cancelled, const std::string& path) {
  shell::Json result = shell::Json::object();
  result["cancelled"] = cancelled;
  result["path"] = path;
  return result;
}

shell::SaveDialogRequest save_dialog_request(std::string_view filename) {
  shell::SaveDialogRequest request;
  request.title = std::string(kSaveDialogTitle);
  request.file_name = clean_file_name(filename);
  request.file_type = save_file_type(request.file_name);
  return request;
}

void ExportSaver::save(const shell::Json& args, shell::Reply reply) {
  auto bytes = base::decode_base64(args.at("dataBase64").get_ref<const std::string&>());
  if (!bytes) {
    reply(std::unexpected(std::string(kDecodeFailed) + bytes.error()));
    return;
  }
  waiting_.push_back(Pending{std::move(*bytes),
                             save_dialog_request(args.at("filename").get_ref<const std::string&>()),
                             std::move(reply)});
  ask_next();
}

void ExportSaver::ask_next() {
  if (asking_ || waiting_.empty()) return;
  asking_ = true;
  Pending next = std::move(waiting_.front());
  waiting_.pop_front();
  // The request is copied first because next is moved into the Answer on the following line.
  const shell::SaveDialogRequest request = next.request;
  auto answer = std::make_shared<Answer>(*this, std::move(next));
  dialog_.ask(request, [answer = std::move(answer)](shell::SaveDialogOutcome outcome) {
    answer->deliver(std::move(outcome));
  });
}

void ExportSaver::finish(Pending& pending, shell::SaveDialogOutcome outcome) {
  shell::Result<shell::Json> result = [&]() -> shell::Result<shell::Json> {
    if (!outcome) return std::unexpected(outcome.error());
    // An empty optional means the user cancelled, which is not an error.
    if (!outcome->has_value()) return save_result(true, "");
    const std::filesystem::path& path = **outcome;
    if (path.has_parent_path()) {
      std::error_code error;
      std::filesystem::create_directories(path.parent_path(), error);
      if (error) return std::unexpected(std::string(kCreateDirFailed) + error.message());
    }
    if (auto written = write_file_atomically(path, pending.bytes); !written) {
      return std::unexpected(std::string(kWriteFailed) + path.string() + ": " + written.error());
    }
    return save_result(false, path.string());
  }();
  // The decoded bytes are freed before replying, since the Answer holding them may live on with
  // the callback.
  pending.bytes.clear();
  pending.reply(std::move(result));
  // asking_ is cleared first; otherwise ask_next would return without starting the queued save.
  asking_ = false;
  ask_next();
}

}  // namespace skivra::files
