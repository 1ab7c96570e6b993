// A fake of the system's language and region settings, installed on a
// FakeAppKit by constructing a FakeLocale before FakeAppKit::Load: Core
// Foundation's preference functions over the "AppleLanguages" values of
// the global and the application's own domain (a synchronisation that can
// fail, copies counted until released), NSLocale's preferred languages and
// current locale, the current calendar's first weekday and the hour
// pattern of the date-format template "j".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeLocale {
 public:
  explicit FakeLocale(FakeAppKit& f);
  ~FakeLocale();
  FakeLocale(const FakeLocale&) = delete;
  FakeLocale& operator=(const FakeLocale&) = delete;

  // What a domain holds under "AppleLanguages": an array (or, with Array
  // false, its first item alone as a string); an item "#<n>" is the number n.
  struct Value {
    bool Array = true;
    std::vector<std::string> Items;
    friend bool operator==(const Value&, const Value&) = default;
  };
  void SetLanguages(bool own, std::optional<Value> v);
  std::optional<Value> Languages(bool own) const;
  // The next synchronisation fails.
  void FailNextSync();
  // "<domain>" of each synchronisation ("any" or "own").
  std::vector<std::string> Syncs() const;
  // Copies handed out and not yet released.
  int Unreleased() const;

  void SetSystemLanguages(std::vector<std::string> languages);
  void SetRegion(const std::string& locale, std::int64_t first_weekday, const std::string& hour_pattern);
  // The templates asked for.
  std::vector<std::string> Templates() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
