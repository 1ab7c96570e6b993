/*
 * Drives real dialogs with xdotool key presses against the test app's backend and checks each
 * callback's answer. A message box answers the default button on Return and the cancel id on
 * Escape, and passes the check box state through. File choosers answer the proposed save path, or
 * an empty list when cancelled.
 */
#include <gtk/gtk.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

// Waits until a dialog has the keyboard focus, so that xdotool's keys reach it.
bool dialogFocused() {
  // Polls through the backend until some toplevel GtkDialog is the active window. Only the list is
  // freed, because it holds no references to its windows.
  return gtktest::Until(*testApp().backend, [] {
    bool active = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      active = active || (GTK_IS_DIALOG(w->data) && gtk_window_is_active(GTK_WINDOW(w->data)));
    }
    g_list_free(all);
    return active;
  });
}

TEST(DialogsTest, AMessageBoxAnswersTheButtonOfReturnOrEscapeAndItsCheckBox) {
  auto w = openInputWindow();
  ASSERT_TRUE(w);
  platform::Dialogs& dialogs = testApp().backend->Dialogs();
  platform::MessageBoxOptions o;
  o.Type = "warning";
  o.Title = "保存";
  o.Message = "保存对_团队的修改吗？";
  o.Detail = "不保存，修改将丢失。";
  o.Buttons = {"保存", "不保存", "取消"};
  o.DefaultID = 0;
  o.CancelID = 2;
  o.CheckboxLabel = "不再询问";
  struct Row {
    const char* key;
    bool checked;
    std::int64_t response;
  };
  // Return presses DefaultID 0, and Escape dismisses the dialog and gives CancelID 2. Each row
  // sets a different check state, so the result must echo the state that was set rather than a
  // fixed value.
  for (Row r : {Row{"Return", false, 0}, Row{"Escape", true, 2}}) {
    SCOPED_TRACE(r.key);
    o.CheckboxChecked = r.checked;
    std::optional<platform::MessageBoxResult> got;
    int calls = 0;
    dialogs.ShowMessageBox(w->window.get(), o, [&](platform::MessageBoxResult result, base::Error err) {
      EXPECT_FALSE(err);
      got = result;
      ++calls;
    });
    ASSERT_TRUE(dialogFocused());
    EXPECT_TRUE(w->xdoUntil({"key", r.key}, [&] { return got.has_value(); }));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Response, r.response);
    EXPECT_EQ(got->CheckboxChecked, r.checked);
    // Exactly one call per dialog shows the callback does not fire twice.
    EXPECT_EQ(calls, 1);
  }
  w->window->Close();
}

TEST(DialogsTest, FileChoosersAnswerThePathsOrNothingWhenCancelled) {
  platform::Backend& b = *testApp().backend;
  // The process id keeps concurrent runs from sharing one folder.
  auto dir = std::filesystem::temp_directory_path() / ("velk-dialogs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  platform::SaveDialogOptions save;
  save.DefaultPath = (dir / "团队.json").string();
  save.Filters = {{"JSON", {"json"}}};
  std::optional<std::string> saved;
  b.Dialogs().ShowSaveDialog(nullptr, save, [&](std::string path, base::Error err) {
    EXPECT_FALSE(err);
    saved = path;
  });
  ASSERT_TRUE(dialogFocused());
  ASSERT_FALSE(gtktest::Xdo({"key", "Return"}));
  ASSERT_TRUE(gtktest::Until(b, [&] { return saved.has_value(); }));
  // Return accepts the proposed name in the default folder, so the answer is DefaultPath itself;
  // the file does not exist, so no overwrite question comes between.
  EXPECT_EQ(*saved, save.DefaultPath);

  platform::OpenDialogOptions open;
  open.DefaultPath = dir.string();
  open.OpenFiles = open.Multiple = true;
  std::optional<std::vector<std::string>> opened;
  b.Dialogs().ShowOpenDialog(nullptr, open, [&](std::vector<std::string> paths, base::Error err) {
    EXPECT_FALSE(err);
    opened = std::move(paths);
  });
  ASSERT_TRUE(dialogFocused());
  ASSERT_FALSE(gtktest::Xdo({"key", "Escape"}));
  ASSERT_TRUE(gtktest::Until(b, [&] { return opened.has_value(); }));
  // Escape cancels, which must still call back, with no paths.
  EXPECT_TRUE(opened->empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velk::gtk
