// team-view: the application with which one person supervises a team of
// coding agents.
#include <string>
#include <vector>

#include "app/main.h"
#include "velk/app.h"

int main() {
  const std::vector<std::string>& args = velk::Args();
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  return app::Main(rest);
}
