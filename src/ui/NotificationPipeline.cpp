#include "ui/NotificationPipeline.h"

#include "ui/EngineFacade.h"
#include "ui/NotificationDiffs.h"
#include "ui/Notifier.h"

namespace quillora {

NotificationPipeline::NotificationPipeline(EngineFacade &engine, Notifier &notifier, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_notifier(notifier)
    , m_previousOffers(engine.incomingFileOffers())
    , m_previousTransfers(engine.transfers())
{
    connect(&engine, &EngineFacade::incomingFileOffersChanged, this, &NotificationPipeline::offersChanged);
    connect(&engine, &EngineFacade::transfersChanged, this, &NotificationPipeline::transfersChanged);
}

void NotificationPipeline::offersChanged()
{
    QList<IncomingFileOffer> current = m_engine.incomingFileOffers();
    const QList<DesktopNotification> notifications = newOfferNotifications(m_previousOffers, current);
    m_previousOffers = std::move(current);
    for (const DesktopNotification &notification : notifications)
        m_notifier.post(notification);
}

void NotificationPipeline::transfersChanged()
{
    QList<TransferRecord> current = m_engine.transfers();
    const QList<DesktopNotification> notifications = completedTransferNotifications(m_previousTransfers, current);
    m_previousTransfers = std::move(current);
    for (const DesktopNotification &notification : notifications)
        m_notifier.post(notification);
}

} // namespace quillora
