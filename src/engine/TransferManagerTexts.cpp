// Short text messages to and from peers.
#include "engine/TransferManager.h"

#include "protocol/Frame.h"
#include "strings/LocalizedStrings.h"
#include "protocol/QuilloraError.h"
#include "protocol/TCPPeerConnection.h"
#include "engine/TextRules.h"

namespace quillora {

std::optional<QString> TransferManager::sendText(const QString &text, const QString &toPeerID)
{
    if (isBlankText(text))
        return std::nullopt;
    if (characterCount(text) > textLengthLimit) {
        setLastError(localizedFormat(QStringLiteral("text_length_limit_format"), qint64(textLengthLimit)));
        return std::nullopt;
    }
    TCPPeerConnection *target = nullptr;
    for (const auto &[key, connection] : m_connections) {
        if (!connection->remotePeerID.isEmpty() && (connection->remotePeerID == toPeerID || key == toPeerID)) {
            target = connection;
            break;
        }
    }
    if (!target) {
        setLastError(localized(QStringLiteral("no_connected_devices")));
        return std::nullopt;
    }
    const QString messageId = uuidText(QUuid::createUuid());
    QPointer<TCPPeerConnection> connection(target);
    QMetaObject::invokeMethod(
        this, [this, connection, messageId, text] { sendTextTask(connection, messageId, text); }, Qt::QueuedConnection);
    return messageId;
}

QCoro::Task<> TransferManager::sendTextTask(QPointer<TCPPeerConnection> connection, QString messageId, QString text)
{
    if (!connection)
        co_return;
    QPointer<TransferManager> self(this);
    ControlMessage message;
    message.type = MessageType::textMessage;
    message.messageId = messageId;
    message.text = text;
    QString failure;
    try {
        co_await connection->send(makeControlFrame(message));
    } catch (const QuilloraError &error) {
        failure = error.localizedDescription();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        setLastError(localizedFormat(QStringLiteral("send_text_failed_format"), failure));
    Q_EMIT textSent(messageId, failure);
}

void TransferManager::handleTextMessage(const ControlMessage &message, TCPPeerConnection *connection)
{
    if (!message.messageId || !message.text || isBlankText(*message.text)
        || characterCount(*message.text) > textLengthLimit) {
        closeConnection(connection->key(), localized(QStringLiteral("text_message_incomplete")), true);
        return;
    }
    QList<IncomingTextMessage> messages = m_incomingTextMessages;
    messages.append({*message.messageId, *message.text, connection->remoteName});
    publish(m_incomingTextMessages, std::move(messages), &TransferManager::incomingTextMessagesChanged);
}

} // namespace quillora
