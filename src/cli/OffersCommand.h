#pragma once

#include "control/CommandLine.h"
#include "control/ControlProtocol.h"

#include <QList>
#include <QLocale>
#include <QString>

namespace quillora {

// `quillora offers [--json]`, `quillora accept ID...`, `quillora reject
// ID...`: the files offered to the running instance (desktop app or serve)
// and waiting for an answer, and the answers. An id names one offer or a
// batch (every file of one drop). Offers wait only in a running instance,
// so without one these fail. Returns 0, or 1 when no instance runs or an id
// names nothing waiting.
int runOffersCommand(const CommandLine &line);

// The listing for a terminal: each batch of several files as one line
// ("Studio: 1,000 files (1.2 GB), batch ID") followed by its files, a
// single offer as one line.
QString offersText(const QList<ControlProtocol::OfferListing> &offers, const QLocale &locale = QLocale());

} // namespace quillora
