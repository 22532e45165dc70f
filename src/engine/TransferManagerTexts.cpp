// Short text messages to and from peers.
#include "engine/TransferManager.h"

#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"
#include "engine/TextRules.h"

namespace quillora {
namespace {

// Checks, sends and keeps short text messages. sendText() validates and hands back an id at once,
// while sendTextTask() does the sending later and reports the result under that same id through
// textSent. Received texts pass handleTextMessage() into a list that addIncomingText() keeps
// bounded. m_incomingTextBytes has to change together with that list; it counts UTF-16 storage, so
// a text of 100 code units adds 200.
qint64 textBytes(const IncomingTextMessage &message)
{
    return qint64(message.text.size()) * qint64(sizeof(QChar));
}

} // namespace

std::optional<QString> TransferManager::sendText(const QString &text, const QString &toPeerID)
{
    if (isBlankText(text))
        return std::nullopt;
    if (characterCount(text) > textLengthLimit) {
        setLastError(localizedFormat(QStringLiteral("text_length_limit_format"), qint64(textLengthLimit)));
        return std::nullopt;
    }
    const ConnectionEntry *entry = identifiedEntryFor(toPeerID);
    TCPPeerConnection *target = entry ? entry->connection : nullptr;
    if (!target) {
        setLastError(localized(QStringLiteral("no_connected_devices")));
        return std::nullopt;
    }
    const QString messageId = uuidText(newUuid());
    // The task runs later from the event loop, and the connection may be deleted before then;
    // QPointer turns null in that case.
    QPointer<TCPPeerConnection> connection(target);
    // Queued so that textSent cannot fire before the caller has received the id it refers to.
    QMetaObject::invokeMethod(
        this, [this, connection, messageId, text] { sendTextTask(this, connection, messageId, text); },
        Qt::QueuedConnection);
    return messageId;
}

// Parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first suspension.
QCoro::Task<> TransferManager::sendTextTask(QPointer<TransferManager> self, QPointer<TCPPeerConnection> connection,
                                            QString messageId, QString text)
{
    if (!connection)
        co_return;
    ControlMessage message;
    message.type = MessageType::textMessage;
    message.messageId = messageId;
    message.text = text;
    QCoro::Task<SendResult> sending = connection->send(makeControlFrame(message));
    const SendResult failure = co_await std::move(sending);
    // The manager may have been destroyed during the wait, so self is tested before any member is
    // used.
    if (!self)
        co_return;
    // A SendResult that holds a value is a failure; an empty one means success and gives textSent
    // an empty error.
    if (failure)
        self->setLastError(localizedFormat(QStringLiteral("send_text_failed_format"), failure->message));
    Q_EMIT self->textSent(messageId, failure ? failure->message : QString());
}

void TransferManager::handleTextMessage(const ControlMessage &message, TCPPeerConnection *connection)
{
    // The sender's limits are applied again here, since a peer need not have kept them. A text
    // that breaks them costs the peer its connection.
    if (!message.messageId || !message.text || isBlankText(*message.text)
        || characterCount(*message.text) > textLengthLimit) {
        closeConnection(connection->key(), localized(QStringLiteral("text_message_incomplete")), true);
        return;
    }
    addIncomingText({*message.messageId, *message.text, peerName(connection->key())});
}

void TransferManager::addIncomingText(IncomingTextMessage message)
{
    // Counted before the move on the next line, which leaves message.text unspecified.
    m_incomingTextBytes += textBytes(message);
    m_incomingTextMessages.append(std::move(message));
    Q_EMIT textAdded(m_incomingTextMessages.constLast());
    // A peer may send texts without end: keep the newest, bounded in count
    // and in bytes (a text's character limit does not bound its bytes).
    while (m_incomingTextMessages.size() > 1
           && (m_incomingTextMessages.size() > incomingTextCountLimit || m_incomingTextBytes > incomingTextByteLimit)) {
        // The loop stops at one entry, so the text just added stays even if it alone exceeds the
        // byte limit.
        const IncomingTextMessage oldest = m_incomingTextMessages.takeFirst();
        m_incomingTextBytes -= textBytes(oldest);
        Q_EMIT textRemoved(oldest.id);
    }
    Q_EMIT incomingTextMessagesChanged();
}

void TransferManager::clearIncomingTexts()
{
    // Removes from the newest end, and each entry is out of the list before its signals go out.
    while (!m_incomingTextMessages.isEmpty()) {
        const QString messageId = m_incomingTextMessages.takeLast().id;
        Q_EMIT textRemoved(messageId);
        Q_EMIT incomingTextMessagesChanged();
    }
    m_incomingTextBytes = 0;
}

} // namespace quillora
