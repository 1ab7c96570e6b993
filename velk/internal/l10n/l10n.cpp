#include "velk/internal/l10n/l10n.h"

#include "base/error.h"
#include "velk/i18n/internal.h"

namespace velk::l10n {

namespace {

i18n::Catalog* makeCatalog() {
  base::Result<std::unique_ptr<i18n::Catalog>> made = i18n::libraryCatalogHook(embeddedMessages(), "en", "velk");
  // The files are compiled in, so this fails only for a broken build.
  if (!made) base::Misusef("velk: the framework catalog: {}", made.error().Text());
  return made->release();  // kept for the life of the process
}

}  // namespace

i18n::Catalog& Catalog() {
  static i18n::Catalog* catalog = makeCatalog();
  return *catalog;
}

}  // namespace velk::l10n
