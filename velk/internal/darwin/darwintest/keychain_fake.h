// A fake of the Security framework's keychain items, installed on a
// FakeAppKit by constructing a FakeKeychain before FakeAppKit::Load: the
// item functions over a table of generic-password items by service and
// account, scripted status codes and system messages, another writer that
// adds the item between an update and an add, an item found without data,
// and a Security framework that is missing. Copied results (data, messages)
// are counted until released.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeKeychain {
 public:
  explicit FakeKeychain(FakeAppKit& f);
  ~FakeKeychain();
  FakeKeychain(const FakeKeychain&) = delete;
  FakeKeychain& operator=(const FakeKeychain&) = delete;

  struct Item {
    std::vector<std::uint8_t> Data;
    std::string Label;
    friend bool operator==(const Item&, const Item&) = default;
  };
  std::map<std::pair<std::string, std::string>, Item> Items() const;

  // The next call of `op` ("add", "copy", "update", "delete") answers `status`.
  void FailNext(const std::string& op, std::int32_t status);
  // SecCopyErrorMessageString's text for a status.
  void SetMessage(std::int32_t status, const std::string& text);
  // The next add finds the item just added by another writer with `data`.
  void RaceNextAdd(std::vector<std::uint8_t> data);
  // The next read finds the item but returns no data object.
  void NoDataNextRead();
  // The Security framework cannot be opened.
  void RemoveSecurity();
  // Copies handed out and not yet released.
  int Unreleased() const;
  // Calls of the item functions, as "<op>".
  std::vector<std::string> Calls() const;

  struct state;

 private:
  FakeAppKit& f_;
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
