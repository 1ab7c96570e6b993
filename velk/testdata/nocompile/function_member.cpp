// expect: velk: the type cannot be encoded as JSON
// A record with a function member has no JSON form.
#include <functional>

#include "velk/services.h"

struct Job {
  std::string Name;
  std::function<void()> Run;
};

template <>
struct base::json::Describe<Job> {
  static constexpr auto fields = std::tuple{base::json::F("name", &Job::Name), base::json::F("run", &Job::Run)};
};

void bindJob() {
  velk::Service s("Jobs");
  s.Method("Start", [](Job j) { return j.Name; });
}
