/*
 * Shows message boxes and file choosers as GTK dialogs without blocking the caller. Each Show
 * method builds a dialog, attaches a heap-allocated MessageBox or FileChooser to its response
 * signal, shows it and returns. Later, messageResponse or fileResponse takes the callback out,
 * frees the holder, destroys the dialog and only then calls back, so each answered dialog reports
 * once. Labels pass through label(), and unset ones come from texts().
 */
#include "velk/internal/gtk/dialogs.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "velk/internal/gtk/gtk.h"
#include "velk/internal/platform/window.h"

namespace velk::gtk {

namespace {

// Falls back to built-in English labels while platform::CurrentTexts returns null; the defaults
// are a function-local static, so the returned reference stays valid.
const platform::Texts& texts() {
  static const platform::Texts defaults{"OK", "Cancel", "Open", "Save", "Select Folder", "About "};
  const platform::Texts* t = platform::CurrentTexts();
  return t ? *t : defaults;
}

// A button label as GTK shows it: underscores would be taken for mnemonics.
std::string label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Null for no window, for a window with no native window, or for a hidden one; the dialog then
// opens without a transient parent.
GtkWindow* parentOf(platform::Window* window) {
  if (!window) return nullptr;
  auto* w = static_cast<GtkWindow*>(NativeWindow(*window));
  return w && gtk_widget_get_visible(GTK_WIDGET(w)) ? w : nullptr;
}

// No destroy notify is given, so the response handlers free the data themselves when the answer
// arrives.
template <class F>
void onResponse(GtkWidget* dialog, F* f, gpointer data) {
  g_signal_connect_data(dialog, "response", reinterpret_cast<GCallback>(f), data, nullptr, GConnectFlags(0));
}

// Lives from ShowMessageBox until the response: the callback, the optional check button to read,
// the id that stands in for a dismissal, and the button count, whose ids run from 0 to buttons-1.
struct MessageBox {
  std::function<void(platform::MessageBoxResult, base::Error)> callback;
  GtkWidget* check = nullptr;
  std::int64_t cancel = 0;
  std::int64_t buttons = 0;
};

void messageResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* box = static_cast<MessageBox*>(data);
  // With three buttons a response of 1 stays 1, while a negative GTK response such as
  // delete-event, or any id of 3 or more, becomes CancelID.
  platform::MessageBoxResult r;
  // Escape, or the window closed: the cancel button.
  r.Response = response >= 0 && response < box->buttons ? response : box->cancel;
  r.CheckboxChecked = box->check && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box->check));
  // The callback is moved out before the box is freed and the dialog destroyed, and it runs last,
  // so it touches neither.
  auto callback = std::move(box->callback);
  delete box;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (callback) callback(r, {});
}

struct FileChooser {
  std::function<void(std::vector<std::string>)> done;
};

void fileResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* chooser = static_cast<FileChooser*>(data);
  std::vector<std::string> paths;
  // Any other response, cancel or a closed window, leaves the list empty. Each returned filename
  // is a newly allocated copy, freed once it is copied into paths.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
  }
  auto done = std::move(chooser->done);
  delete chooser;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) done(std::move(paths));
}

void addFilters(GtkFileChooser* chooser, const std::vector<platform::FileFilter>& filters) {
  for (const platform::FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.Name.c_str());
    for (const std::string& ext : f.Extensions) {
      // An extension "*" matches every file; any other, such as "json", becomes the pattern
      // "*.json".
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The folder a default path opens in, and for a path that is no folder the
// name it proposes.
void place(GtkFileChooser* chooser, const std::string& path, bool propose_name) {
  if (path.empty()) return;
  std::error_code ec;
  // The error_code keeps is_directory from throwing. For "/tmp/out/a.json", the folder becomes
  // /tmp/out and, only when propose_name is set, the proposed name becomes a.json. A bare "a.json"
  // sets no folder.
  if (std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  std::filesystem::path p(path);
  if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (propose_name) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

GtkWidget* chooserDialog(platform::Window* window, const std::string& title, GtkFileChooserAction action,
                         const std::string& accept) {
  // An empty title passes null to GTK. The accept button answers GTK_RESPONSE_ACCEPT, the only
  // response fileResponse reads as success, and it is the default, so Return accepts.
  GtkWidget* d = gtk_file_chooser_dialog_new(title.empty() ? nullptr : title.c_str(), parentOf(window), action,
                                             label(texts().Cancel).c_str(), GTK_RESPONSE_CANCEL,
                                             label(accept).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  return d;
}

class DialogsImpl final : public platform::Dialogs {
 public:
  void ShowMessageBox(platform::Window* window, const platform::MessageBoxOptions& o,
                      std::function<void(platform::MessageBoxResult, base::Error)> callback) override {
    // Any Type other than "error" or "warning", including an empty one, shows an information
    // dialog; an empty Message puts the Title in the main text.
    GtkMessageType type = o.Type == "error"     ? GTK_MESSAGE_ERROR
                          : o.Type == "warning" ? GTK_MESSAGE_WARNING
                                                : GTK_MESSAGE_INFO;
    const std::string& message = o.Message.empty() ? o.Title : o.Message;
    auto flags = GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    GtkWidget* d = gtk_message_dialog_new(parentOf(window), flags, type, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!o.Detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", o.Detail.c_str());
    if (!o.Title.empty()) gtk_window_set_title(GTK_WINDOW(d), o.Title.c_str());
    // Buttons get ids equal to their index, so a response is the index of the pressed button; when
    // none are given, a single OK button gets id 0.
    std::vector<std::string> buttons = o.Buttons;
    if (buttons.empty()) buttons.push_back(texts().OK);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(d), label(buttons[i]).c_str(), static_cast<gint>(i));
    }
    auto* box = new MessageBox{std::move(callback), nullptr, o.CancelID, static_cast<std::int64_t>(buttons.size())};
    // The check button goes into the message area under the text; messageResponse reads its state
    // before destroying the dialog.
    if (!o.CheckboxLabel.empty()) {
      box->check = gtk_check_button_new_with_label(o.CheckboxLabel.c_str());
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->check), o.CheckboxChecked);
      gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), box->check);
      gtk_widget_show(box->check);
    }
    // Return presses the default button: it has the focus.
    gtk_dialog_set_default_response(GTK_DIALOG(d), static_cast<gint>(o.DefaultID));
    onResponse(d, &messageResponse, box);
    gtk_widget_show(d);
    // A DefaultID that matches no button yields no widget, and then nothing is given the focus.
    if (GtkWidget* def = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), static_cast<gint>(o.DefaultID))) {
      gtk_widget_grab_focus(def);
    }
  }

  void ShowOpenDialog(platform::Window* window, const platform::OpenDialogOptions& o,
                      std::function<void(std::vector<std::string>, base::Error)> callback) override {
    // Folders are selected only when directories are asked for without files; asking for both, or
    // for neither, opens files.
    bool folders = o.OpenDirectories && !o.OpenFiles;
    std::string accept = !o.ButtonLabel.empty() ? o.ButtonLabel : folders ? texts().SelectFolder : texts().Open;
    GtkWidget* d = chooserDialog(window, o.Title.empty() ? o.Message : o.Title,
                                 folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                                 accept);
    auto* c = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_select_multiple(c, o.Multiple);
    gtk_file_chooser_set_show_hidden(c, o.ShowHiddenFiles);
    gtk_file_chooser_set_create_folders(c, o.CreateDirectories);
    addFilters(c, o.Filters);
    place(c, o.DefaultPath, false);
    // fileResponse frees this FileChooser; the wrapper adds an empty error to the paths.
    onResponse(d, &fileResponse,
               new FileChooser{[callback = std::move(callback)](std::vector<std::string> paths) {
                 if (callback) callback(std::move(paths), {});
               }});
    gtk_widget_show(d);
  }

  void ShowSaveDialog(platform::Window* window, const platform::SaveDialogOptions& o,
                      std::function<void(std::string, base::Error)> callback) override {
    GtkWidget* d = chooserDialog(window, o.Title.empty() ? o.Message : o.Title, GTK_FILE_CHOOSER_ACTION_SAVE,
                                 o.ButtonLabel.empty() ? texts().Save : o.ButtonLabel);
    auto* c = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_show_hidden(c, o.ShowHiddenFiles);
    gtk_file_chooser_set_create_folders(c, o.CreateDirectories);
    // GTK asks before an existing file is replaced, so the callback only receives an accepted
    // path.
    gtk_file_chooser_set_do_overwrite_confirmation(c, TRUE);
    addFilters(c, o.Filters);
    place(c, o.DefaultPath, true);
    onResponse(d, &fileResponse,
               new FileChooser{[callback = std::move(callback)](std::vector<std::string> paths) {
                 // A cancelled save gives an empty string; otherwise it gives the single chosen
                 // path.
                 if (callback) callback(paths.empty() ? std::string() : paths.front(), {});
               }});
    gtk_widget_show(d);
  }
};

}  // namespace

std::unique_ptr<platform::Dialogs> newDialogs() { return std::make_unique<DialogsImpl>(); }

}  // namespace velk::gtk
