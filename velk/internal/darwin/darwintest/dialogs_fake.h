// Fakes of the panels and alerts the dialogs show, installed on a
// FakeAppKit by constructing a FakeDialogs: open and save panels, alerts
// with their buttons, check box and accessory view, text fields, and
// UTType's extension lookup. The test plays the user: an
// application-modal run asks the next answer given to AnswerModal, and a
// sheet waits until EndSheet calls its completion block (main thread, in a
// pool), as AppKit does later.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeDialogs {
 public:
  explicit FakeDialogs(FakeAppKit& f);
  ~FakeDialogs();
  FakeDialogs(const FakeDialogs&) = delete;
  FakeDialogs& operator=(const FakeDialogs&) = delete;

  // The user's answer to the next application-modal dialog, given it.
  using Answer = std::function<std::int64_t(Handle dialog)>;
  void AnswerModal(Answer a);
  // The sheets waiting, oldest first, and the window each is on.
  std::vector<Handle> Sheets() const;
  Handle SheetParent(Handle dialog) const;
  // Ends the oldest sheet with a response.
  void EndSheet(std::int64_t response);
  // The dialogs run modally, in order.
  std::vector<Handle> ModalRuns() const;

  // "<setter> <value>" for each setter sent to a dialog, in order (texts as
  // they are, URLs as absolute strings, arrays joined by ",", types by
  // identifier, numbers in decimal).
  std::vector<std::string> Settings(Handle dialog) const;
  struct Button {
    std::string Title, Key;
    friend bool operator==(const Button&, const Button&) = default;
  };
  std::vector<Button> Buttons(Handle alert) const;
  // The user's choices: the URLs a panel answers, the check box's state,
  // the text in the accessory field.
  void SetURLs(Handle panel, const std::vector<std::string>& paths);
  void SetSuppression(Handle alert, std::int64_t state);
  void SetFieldText(Handle alert, const std::string& text);
  // The accessory field's frame and first-responder status.
  std::string Field(Handle alert) const;

  struct state;

 private:
  FakeAppKit& f_;
};

}  // namespace velk::darwin::darwintest
