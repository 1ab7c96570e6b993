// Plugins: optional pieces of the framework that a program switches on before
// it runs the application. A plugin may offer a service to web pages (bound
// as "plugin:" + its name) and may run set-up code once.
#pragma once

#include <any>
#include <functional>
#include <string>

#include "base/error.h"

namespace velk {

struct Plugin {
  std::string Name;
  std::any Service;                    // offered to pages; empty for none
  std::function<base::Error()> Setup;  // run once when used; empty for none
};

// Switches a plugin on; call it before App.Run.
base::Error Use(Plugin plugin);

// The error for a page call to a method no service offers; `method` is
// "<service>.<method>".
base::Error notBound(const std::string& method);

// Offers a value's operations to web pages under a service name. The page
// bridge installs the real binder; until then services are only recorded.
using ServiceBinder = std::function<base::Error(const std::string& name, const std::any& service, bool internal)>;
void setServiceBinder(ServiceBinder binder);

}  // namespace velk
