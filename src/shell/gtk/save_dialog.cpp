/*
 * Shows GTK's native file chooser in save mode and reports the answer asynchronously: a local
 * path, an error text, or nullopt for cancel or close. ask() configures the chooser and connects
 * on_response with a heap-held callback. on_response reads the choice, releases the chooser and
 * only then calls the callback.
 */
#include "shell/gtk/save_dialog.hpp"

#include <gtk/gtk.h>

namespace skivra::shell::gtk {
namespace {

using Done = std::function<void(SaveDialogOutcome)>;

// Heap-held so the callback outlives ask(). The signal connection owns it and deletes it through
// the destroy notify given in ask().
struct Waiting {
  Done done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  // Moved out first because releasing the dialog below can disconnect the handler, and the destroy
  // notify then deletes waiting.
  Done done = std::move(waiting->done);
  SaveDialogOutcome outcome = std::nullopt;  // closed or cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    // Returns null when the chosen location has no local path.
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path == nullptr) {
      outcome = std::unexpected(
          std::string("Failed to read save path: the chosen file is not on a local file system"));
    } else {
      outcome = std::filesystem::path(path);
      g_free(path);
    }
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);  // the reference taken in ask(); the emission holds its own
  // The callback runs only after the dialog is released. An empty function is skipped.
  if (done) done(std::move(outcome));
}

class GtkSaveDialog final : public SaveDialog {
 public:
  void ask(const SaveDialogRequest& request, Done done) override {
    // Without a display the callback is called at once, before ask() returns.
    if (gdk_display_get_default() == nullptr) {
      done(std::unexpected(std::string("Failed to create save dialog: no display")));
      return;
    }
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_create_folders(files, TRUE);
    gtk_file_chooser_set_current_name(files, request.file_name.c_str());
    if (request.file_type) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.file_type->name.c_str());
      gtk_file_filter_add_pattern(filter, request.file_type->pattern.c_str());
      gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
      gtk_file_chooser_set_filter(files, filter);
    }
    // ask() releases no reference. The one from gtk_file_chooser_native_new stays until
    // on_response unrefs it.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(on_response), new Waiting{std::move(done)},
        [](gpointer data, GClosure*) { delete static_cast<Waiting*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

}  // namespace

std::unique_ptr<SaveDialog> make_save_dialog() { return std::make_unique<GtkSaveDialog>(); }

}  // namespace skivra::shell::gtk
