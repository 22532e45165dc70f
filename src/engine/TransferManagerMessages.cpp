// Dispatch of decoded control messages by type, after the checks of the
// fields each type needs.
#include "TransferManager.h"

#include "LocalizedStrings.h"
#include "TCPPeerConnection.h"

namespace quillora {

void TransferManager::handleControlMessage(const ControlMessage &message, TCPPeerConnection *connection)
{
    const QString key = connection->key();
    const QString &type = message.type;
    if (type == MessageType::hello) {
        handleHello(message, connection);
    } else if (type == MessageType::fileOffer) {
        if (!message.transferId || !message.name) {
            closeConnection(key, localized(QStringLiteral("file_request_incomplete")), true);
            return;
        }
        // Offers are handled once receiving files is part of the engine.
    } else if (type == MessageType::textMessage) {
        if (!message.messageId || !message.text) {
            closeConnection(key, localized(QStringLiteral("text_message_incomplete")), true);
            return;
        }
        // Texts are handled once text messages are part of the engine.
    } else if (type == MessageType::fileAccept || type == MessageType::fileReject) {
        if (!message.transferId)
            return;
        // Answers to our offers are handled once sending files is part of the engine.
    } else if (type == MessageType::fileStart) {
        if (!message.transferId || !message.name) {
            closeConnection(key, localized(QStringLiteral("receive_file_info_incomplete")), true);
            return;
        }
    } else if (type == MessageType::fileEnd) {
        if (!message.transferId)
            return;
    }
    // Any other type is ignored and the connection stays open.
}

} // namespace quillora
