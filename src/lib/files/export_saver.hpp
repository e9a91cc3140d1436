// save_export_file: decode, propose a clean name in the save dialog, then
// create the folders and write the file the user chose.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "shell/services.hpp"

namespace skivra::files {

// The save result record.
shell::Json save_result(bool cancelled, const std::string& path);

// What the dialog is asked for a (not yet cleaned) file name.
shell::SaveDialogRequest save_dialog_request(std::string_view filename);

class ExportSaver {
 public:
  explicit ExportSaver(shell::SaveDialog& dialog) : dialog_(dialog) {}
  ExportSaver(const ExportSaver&) = delete;
  ExportSaver& operator=(const ExportSaver&) = delete;

  // Main thread. `args` holds `filename` and `dataBase64` (strings). Replies
  // once the user has answered and the file is written. Saves run one at a
  // time: a second one waits until the first dialog has closed, while the
  // event loop goes on.
  void save(const shell::Json& args, shell::Reply reply);

 private:
  struct Pending {
    std::string bytes;
    shell::SaveDialogRequest request;
    shell::Reply reply;
  };
  class Answer;

  void ask_next();
  void finish(Pending& pending, shell::SaveDialogOutcome outcome);

  shell::SaveDialog& dialog_;
  std::deque<Pending> waiting_;
  bool asking_ = false;
};

}  // namespace skivra::files
