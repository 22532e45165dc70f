#include "ui/AutoAccept.h"

#include "ui/EngineFacade.h"

#include <QTimer>

namespace quillora {

AutoAccept::AutoAccept(EngineFacade &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    // Queued: accepting changes the very list whose change is being handled.
    connect(&engine, &EngineFacade::incomingFileOffersChanged, this, &AutoAccept::acceptAll, Qt::QueuedConnection);
    QTimer::singleShot(0, this, &AutoAccept::acceptAll);
}

void AutoAccept::acceptAll()
{
    // An offer accepted already is unknown to the engine, which ignores it.
    const QList<IncomingFileOffer> offers = m_engine.incomingFileOffers();
    for (const IncomingFileOffer &offer : offers)
        m_engine.acceptOffer(offer);
}

bool environmentSwitchOn(const char *name)
{
    return qgetenv(name) == "1";
}

} // namespace quillora
