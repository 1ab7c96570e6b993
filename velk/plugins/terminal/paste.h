// Pastes and the program's clipboard reads (package-private): the paste
// offered to a program that takes paste events, and one deferred read
// waiting for the application's or the user's decision.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/plugins/terminal/clock.h"
#include "velk/plugins/terminal/internal/vt/vt.h"
#include "velk/transfer/transfer.h"

namespace velk::terminal {

struct session;

// A paste waiting for the program to read it.
struct pasteOffer {
  transfer::Data data;             // a snapshot of the pasted payload
  std::vector<std::string> mimes;  // the types it is offered under, each once
  Signal stop;                     // raised once it is read, replaced or dropped

  // The bytes of an offered type; none for types not offered.
  std::optional<std::string> read(std::string_view mime) const;
};

// One clipboard read of the program, answered later.
struct clipboardRequest {
  std::weak_ptr<session> t;
  std::shared_ptr<vt::DeferredClipboardRead> deferred;
  std::vector<std::string> mimes;
  bool list = false, primary = false;
  bool ask = false;   // a decision is needed
  std::string text;   // the clipboard's text when the decision was asked for
  int8_t answer = 0;  // mu: 0 none yet, 1 allow, 2 deny
  bool asked = false; // UI thread: OnClipboardRequest was called

  // Records an answer unless one was recorded; asks for a pass when it was.
  void record(int8_t a);
};

// The MIME type a clipboard format is offered under; empty for none.
std::string offerMIME(std::string_view format);
// The offer of a payload snapshot: its formats' offered types, each once.
std::shared_ptr<pasteOffer> newOffer(transfer::Data snapshot);
// A format's bytes ("text/uri-list" falls back to the file list); none
// when the payload cannot give them.
std::optional<std::string> readFormat(const transfer::Data& d, std::string_view format);
// Tab, line feed and carriage return as spaces, cut to 200 characters and "…".
std::string previewText(std::string_view text);

}  // namespace velk::terminal
