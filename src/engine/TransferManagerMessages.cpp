// Dispatch of decoded control messages by type, after the checks of the
// fields each type needs.
#include "engine/TransferManager.h"

#include "strings/LocalizedStrings.h"
#include "protocol/TCPPeerConnection.h"

namespace quillora {

void TransferManager::handleControlMessage(const ControlMessage &message, TCPPeerConnection *connection)
{
    const QString key = connection->key();
    const QString &type = message.type;
    // The hello is the session's; what reaches here comes from an identified
    // peer. Offers that arrive together form one batch, until the peer says
    // something else.
    if (type != MessageType::fileOffer)
        m_incoming.endOfferBatch(key);
    if (type == MessageType::fileOffer) {
        if (!message.transferId || !message.name)
            closeConnection(key, localized(QStringLiteral("file_request_incomplete")), true);
        else
            m_incoming.handleFileOffer(message, connection);
    } else if (type == MessageType::textMessage) {
        handleTextMessage(message, connection);
    } else if (type == MessageType::fileAccept) {
        if (message.transferId)
            m_outgoing.handleFileAccept(*message.transferId, connection);
    } else if (type == MessageType::fileReject) {
        if (message.transferId)
            m_outgoing.handleFileReject(*message.transferId, connection);
    } else if (type == MessageType::fileStart) {
        if (!message.transferId || !message.name)
            closeConnection(key, localized(QStringLiteral("receive_file_info_incomplete")), true);
        else
            m_incoming.handleFileStart(message, connection);
    } else if (type == MessageType::fileEnd) {
        if (message.transferId)
            m_incoming.handleFileEnd(*message.transferId, connection);
    } else if (MessageType::isVerification(type)) {
        // The session passes these only on an encrypted, authenticated link.
        handleVerificationMessage(message, connection);
    }
    // Any other type is ignored and the connection stays open.
}

} // namespace quillora
