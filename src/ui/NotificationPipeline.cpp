#include "ui/NotificationPipeline.h"

#include "ui/DesktopNotification.h"
#include "ui/EngineFacade.h"
#include "ui/Notifier.h"

#include <QClipboard>
#include <QGuiApplication>

namespace quillora {

using namespace notifications;

NotificationPipeline::NotificationPipeline(EngineFacade &engine, Notifier &notifier, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_notifier(notifier)
{
    for (const TransferRecord &record : engine.transfers())
        m_states.insert(record.id, record.state.kind);
    m_summaryTimer.setSingleShot(true);
    m_summaryTimer.setInterval(250);
    connect(&m_summaryTimer, &QTimer::timeout, this, &NotificationPipeline::postOffersWaiting);

    connect(&engine, &EngineFacade::offerAdded, this, &NotificationPipeline::offerAdded);
    connect(&engine, &EngineFacade::offerRemoved, this, &NotificationPipeline::offerRemoved);
    connect(&engine, &EngineFacade::transferAdded, this, [this](const TransferRecord &record) {
        m_states.insert(record.id, record.state.kind);
    });
    connect(&engine, &EngineFacade::transferChanged, this, &NotificationPipeline::transferChanged);
    connect(&engine, &EngineFacade::transferRemoved, this, [this](const QUuid &id) { m_states.remove(id); });
    connect(&engine, &EngineFacade::textAdded, this, &NotificationPipeline::textAdded);
    connect(&engine, &EngineFacade::textRemoved, this, &NotificationPipeline::textRemoved);
    notifier.setActionHandler([this](const QString &identifier, const QString &action) {
        actionInvoked(identifier, action);
    });
}

void NotificationPipeline::offerAdded(const IncomingFileOffer &offer)
{
    if (m_engine.incomingFileOffers().size() <= singleOfferLimit && !m_summaryShown) {
        m_notifiedOffers.insert(offer.id);
        m_notifier.post(offerWaiting(offer));
        return;
    }
    if (!m_summaryTimer.isActive())
        m_summaryTimer.start();
}

void NotificationPipeline::offerRemoved(const QString &offerId)
{
    if (m_notifiedOffers.remove(offerId))
        m_notifier.close(offerIdentifier(offerId));
    if (m_summaryShown && !m_summaryTimer.isActive())
        m_summaryTimer.start();
}

void NotificationPipeline::postOffersWaiting()
{
    const qint64 waiting = m_engine.incomingFileOffers().size();
    if (waiting == 0) {
        if (m_summaryShown)
            m_notifier.close(offersWaitingIdentifier());
        m_summaryShown = false;
        return;
    }
    // The summary replaces the single notifications it stands for.
    for (const QString &offerId : std::as_const(m_notifiedOffers))
        m_notifier.close(offerIdentifier(offerId));
    m_notifiedOffers.clear();
    m_summaryShown = true;
    m_notifier.post(offersWaiting(waiting));
}

void NotificationPipeline::transferChanged(const TransferRecord &record)
{
    const auto known = m_states.find(record.id);
    if (known == m_states.end()) {
        m_states.insert(record.id, record.state.kind);
        return;
    }
    const TransferStateKind before = std::exchange(*known, record.state.kind);
    if (before == record.state.kind)
        return;
    if (record.state.kind == TransferStateKind::completed)
        m_notifier.post(transferCompleted(record));
    else if (record.state.kind == TransferStateKind::failed && record.direction == TransferDirection::sending)
        m_notifier.post(sendFailed(record));
}

void NotificationPipeline::textAdded(const IncomingTextMessage &message)
{
    m_notifiedTexts.insert(message.id);
    m_notifier.post(textReceived(message));
}

void NotificationPipeline::textRemoved(const QString &messageId)
{
    if (m_notifiedTexts.remove(messageId))
        m_notifier.close(textIdentifier(messageId));
}

void NotificationPipeline::actionInvoked(const QString &identifier, const QString &action)
{
    if (action == receiveAction || action == declineAction) {
        // A user's click: looking through the waiting offers is fine here.
        for (const IncomingFileOffer &offer : m_engine.incomingFileOffers()) {
            if (offerIdentifier(offer.id) != identifier)
                continue;
            if (action == receiveAction)
                m_engine.acceptOffer(offer);
            else
                m_engine.rejectOffer(offer);
            return;
        }
        return;
    }
    if (action == copyAction) {
        for (const IncomingTextMessage &message : m_engine.incomingTextMessages()) {
            if (textIdentifier(message.id) == identifier) {
                QGuiApplication::clipboard()->setText(message.text);
                return;
            }
        }
        return;
    }
    Q_EMIT panelRequested();
}

} // namespace quillora
