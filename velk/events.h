// Event records that travel through the framework's listener lists.
//
// A cancellable event carries a Preventable: a listener calls PreventDefault,
// and the code that fired the event reads DefaultPrevented afterwards and
// skips its default action. One record is made per firing and handed to every
// listener of that firing by reference; it belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace velk {

class Window;

// The veto flag of cancellable events. Nothing clears it once set.
class Preventable {
 public:
  void PreventDefault() noexcept { prevented_ = true; }
  bool DefaultPrevented() const noexcept { return prevented_; }

 private:
  bool prevented_ = false;
};

// The application's before-quit and will-quit lists: preventing cancels the quit.
struct QuitEvent : Preventable {};

// A window's close list: preventing keeps the window open (and cancels a
// quit that asked it to close).
struct CloseEvent : Preventable {
  velk::Window* Window = nullptr;
};

// A page window's title list: preventing keeps the current title.
struct TitleEvent : Preventable {
  std::string Title;
};

// A page's will-navigate list: preventing stops the navigation.
struct NavigateEvent : Preventable {
  std::string URL;
  bool UserInitiated = false;
};

// A page's will-download list: preventing (or emptying Path) refuses the
// download; a listener may replace Path.
struct DownloadEvent : Preventable {
  std::string URL;
  std::string SuggestedName;
  std::string Path;
};

// A page's download-done list.
struct Download {
  std::string URL;
  std::string Path;
  base::Error Err;
};

// A page's load-failed list.
struct LoadError {
  std::string URL;
  int64_t Code = 0;
  std::string Description;
};

// A window's file-drop list.
struct FileDropEvent {
  std::vector<std::string> Paths;
  int64_t X = 0;
  int64_t Y = 0;
};

// The network module's change list.
struct NetworkStatus {
  bool Online = false;
  bool Metered = false;
};

}  // namespace velk
