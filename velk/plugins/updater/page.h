// The page update window: the session shown in a framework window holding a
// web page made from one HTML template, which talks to the updater through
// the plugin's page service "plugin:updater" (Watch, Fit, Respond).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "velk/plugins/updater/internal/frontend/frontend.h"
#include "velk/plugins/updater/updater.h"

namespace velk {
class Service;
}

namespace velk::updater {

class updater;

// The view as the page takes it: the view's members, and the release notes
// as an HTML fragment ("notes", left out when empty).
struct pageView {
  frontend::View View;
  std::string Notes;
};
pageView newPageView(const frontend::View& view);

// "data:image/png;base64," and the icon's bytes; empty without an icon.
std::string iconURL(const std::optional<std::string>& png);

// The template filled for the texts, the view and the icon URL, with a new
// nonce for its script.
std::string page(const frontend::Texts& texts, const frontend::View& view, const std::string& icon_url);

// The page front-end's open function.
void openWindow(std::shared_ptr<frontend::Session> s);

// The plugin's page service for the updater `u`.
velk::Service pageService(std::shared_ptr<updater> u);

}  // namespace velk::updater

template <>
struct base::json::Describe<velk::updater::pageView> {
  using T = velk::updater::pageView;
  static constexpr auto fields =
      std::tuple{F("", &T::View, kEmbed), F("notes", &T::Notes, kOmitEmpty)};
};
