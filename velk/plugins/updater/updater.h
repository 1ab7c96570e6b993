// Package updater turns the framework's update engine into a product
// feature: a menu item that checks for updates, automatic checks on a
// schedule, an update window (a front-end) that shows each step of a check,
// download and install, the user's remembered choices in "updater.json", and
// the offer to relaunch into the installed version.
//
//   velk::Use(velk::updater::NewPlugin({.Language = "zh-Hans"}, velk::updater::native::Open));
//   ... app menu items ..., velk::updater::MenuItem(), ...
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "velk/menu.h"
#include "velk/plugins.h"
#include "velk/plugins/updater/internal/frontend/frontend.h"
#include "velk/plugins/updater/strings.h"

namespace velk::updater {

// Zero fields mean the default.
struct Options {
  base::Duration Interval{};  // between automatic checks; zero or less: 24 hours
  bool DisableAutomaticChecks = false;  // unless the user's stored choice says otherwise
  std::string Icon;      // PNG bytes; empty: "icon.png" of the resources folder
  std::string Language;  // empty: the application's locale
  StringsByLanguage Strings;  // the program's text overrides by language tag
};

inline const base::Error ErrAnotherPlugin = base::Error::New("another updater plugin is used");

// The plugin with the options and a front-end's open function.
velk::Plugin NewPlugin(Options options, frontend::Open open);
// The plugin with default options and the page update window.
velk::Plugin Plugin();
// Starts a check on the user's behalf on a new thread; returns at once.
void CheckForUpdates();
// A new menu item labelled in the updater's language whose click checks
// for updates.
std::shared_ptr<velk::MenuItem> MenuItem();

}  // namespace velk::updater
