/*
 * Finds and loads the terminal library at most once per process. find fills the search environment
 * with the resources folder and whether the application has package information, asks
 * library::Find for a path, and hands that path to vt::Load.
 */
#include "velk/plugins/terminal/load.h"

#include <mutex>

#include "velk/app.h"
#include "velk/deeplinks.h"
#include "velk/plugins/terminal/internal/library/library.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::terminal {
namespace {

base::Error find() {
  library::Env env = library::ProcessEnv();
  env.Resources = velk::App.Path("resources");
  env.Packaged = velk::packageInfo().has_value();
  base::Result<std::string> path = library::Find(base::Background(), library::EmbeddedManifest(), env);
  if (!path) return path.error();
  return vt::Load(*path);
}

}  // namespace

base::Error Load() {
  static std::once_flag once;
  static base::Error* kept = nullptr;  // never destroyed: threads may ask while the process exits
  // call_once makes concurrent first callers wait for one search; every caller then gets a copy of
  // the same kept error.
  std::call_once(once, [] { kept = new base::Error(find()); });
  return *kept;
}

}  // namespace velk::terminal
