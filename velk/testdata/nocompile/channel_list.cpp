// expect: velk: the type holds a Channel, which can only be a parameter
// Channels travel only as direct parameters, never inside a list.
#include "velk/services.h"

void bindChannels() {
  velk::Service s("Fan");
  s.Method("Out", [](std::vector<velk::Channel<int>> outs) { return outs.size(); });
}
