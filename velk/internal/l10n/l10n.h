// Package l10n holds the framework's own message catalog: the texts of the
// standard menu items, dialog buttons and the other words the framework shows
// by itself, in English (the file messages/en.json, compiled into the
// program). An application catalog may replace any of them under the key
// "velk." followed by the key.
//
//   std::string s = velk::l10n::Catalog().Format(locale, "menuQuitApp", {{"app", name}});
#pragma once

#include <memory>

#include "velk/i18n/catalog.h"

namespace velk::l10n {

// The framework catalog (namespace "velk", source language "en"), made on
// first use and kept for the rest of the process. Any thread.
i18n::Catalog& Catalog();

// The files the catalog is made from: the embedded "messages" folder.
std::shared_ptr<const i18n::FS> embeddedMessages();

}  // namespace velk::l10n
