#pragma once

#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"

#include <QList>
#include <QObject>

namespace quillora {

class EngineFacade;
class Notifier;

// Watches the offers and the transfers and posts a notification for every
// new offer and every transfer that completes. The lists present when it
// starts are only remembered, so history loaded at launch stays quiet.
class NotificationPipeline : public QObject
{
    Q_OBJECT

public:
    NotificationPipeline(EngineFacade &engine, Notifier &notifier, QObject *parent = nullptr);

private:
    void offersChanged();
    void transfersChanged();

    EngineFacade &m_engine;
    Notifier &m_notifier;
    QList<IncomingFileOffer> m_previousOffers;
    QList<TransferRecord> m_previousTransfers;
};

} // namespace quillora
