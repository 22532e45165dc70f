#pragma once

#include "engine/TransferRecord.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

namespace quillora {

class EngineFacade;
class Notifier;
struct IncomingFileOffer;
struct IncomingTextMessage;

// Turns engine events into desktop notifications: a waiting offer (with
// Receive and Decline), a received text (with Copy), a finished transfer
// and a send that failed. Notifications of offers and texts close once they
// are answered or gone. Beyond a few waiting offers, one summary stands for
// all of them, so a flood of offers is not a flood of notifications. What
// is listed when it starts stays quiet (history loaded at launch).
class NotificationPipeline : public QObject
{
    Q_OBJECT

public:
    // Offers notified one by one; more waiting get the summary instead.
    static constexpr int singleOfferLimit = 3;

    NotificationPipeline(EngineFacade &engine, Notifier &notifier, QObject *parent = nullptr);

Q_SIGNALS:
    // The user clicked a notification itself rather than one of its actions.
    void panelRequested();

private:
    void offerAdded(const IncomingFileOffer &offer);
    void offerRemoved(const QString &offerId);
    void transferChanged(const TransferRecord &record);
    void textAdded(const IncomingTextMessage &message);
    void textRemoved(const QString &messageId);
    void postOffersWaiting();
    void actionInvoked(const QString &identifier, const QString &action);

    EngineFacade &m_engine;
    Notifier &m_notifier;
    QHash<QUuid, TransferStateKind> m_states;
    QSet<QString> m_notifiedOffers;
    QSet<QString> m_notifiedTexts;
    bool m_summaryShown = false;
    // Coalesces the summary's updates during a burst of offers.
    QTimer m_summaryTimer;
};

} // namespace quillora
