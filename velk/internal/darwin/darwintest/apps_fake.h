// Fakes of Launch Services and of the bundles the application list reads,
// installed on a FakeAppKit by constructing a FakeLaunchServices before
// FakeAppKit::Load. While it lives, the main bundle's Info answers only its
// identifier and the URL types set here. Launch Services keeps a handler
// table by scheme (in lower case, as the system compares schemes) and may
// refuse once; the handler it answers is a copied string the caller
// releases. bundleWithPath: answers a bundle for a folder on disk whose
// name ends in ".app", with the identifier set for its path ("" at first);
// the file manager's display name is the last element of the path unless
// one is set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeLaunchServices {
 public:
  explicit FakeLaunchServices(FakeAppKit& f);
  ~FakeLaunchServices();
  FakeLaunchServices(const FakeLaunchServices&) = delete;
  FakeLaunchServices& operator=(const FakeLaunchServices&) = delete;

  // The main bundle: its identifier ("" for none) and the CFBundleURLSchemes
  // of each CFBundleURLTypes entry (none: the key is missing).
  void SetMainBundle(const std::string& identifier,
                     std::optional<std::vector<std::vector<std::string>>> url_types);
  // Launch Services' handler table and a refusal of the next change.
  void SetHandler(const std::string& scheme, const std::string& bundle_id);
  std::map<std::string, std::string> Handlers() const;
  void RefuseNext(std::int32_t status);
  // Handler strings handed out and not yet released.
  int Unreleased() const;

  void SetBundleID(const std::string& path, const std::string& id);
  void SetDisplayName(const std::string& path, const std::string& name);

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
