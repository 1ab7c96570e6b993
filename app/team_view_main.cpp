// team-view: the application with which one person supervises a team of
// coding agents.
#include <string>
#include <vector>

#include "app/main.h"
#include "velk/app.h"
#include "velk/plugins/updater/native/native.h"
#include "velk/plugins/updater/updater.h"

int main() {
  const std::vector<std::string>& args = velk::Args();
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  app::Hooks hooks;
  hooks.updater.plugin = [] {
    return velk::updater::NewPlugin({.Language = "zh-Hans"}, velk::updater::native::Open);
  };
  hooks.updater.item = [] { return velk::updater::MenuItem(); };
  return app::Main(rest, hooks);
}
