#pragma once

#include "engine/TransferRecord.h"
#include "engine/TransferTypes.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace quillora {

class TCPPeerConnection;

// What the sending and the receiving side need of the engine that owns them:
// its connections, its records and its published lists. The engine
// implements it; the sides reach the engine through nothing else, so each
// side's tables change only in its own code.
class TransferCoordinator
{
public:
    virtual ~TransferCoordinator() = default;

    // The connection under this key, or null once it is gone.
    virtual TCPPeerConnection *connectionFor(const QString &key) const = 0;
    // The name the peer on this connection goes by (a fallback until its hello).
    virtual QString peerName(const QString &connectionKey) const = 0;
    // Ends the connection and fails everything that depended on it.
    virtual void closeConnection(const QString &key, const QString &message, bool showError) = 0;

    // Transfer records: the only way records change.
    virtual void addTransferRecord(const TransferRecord &record) = 0;
    // A new `name` follows a file that was published under another name
    // than the one it started with.
    virtual void updateTransferRecord(const QUuid &id, double progress, const TransferState &state,
                                      const std::optional<QUrl> &location = std::nullopt,
                                      const std::optional<QString> &mimeType = std::nullopt,
                                      const std::optional<QString> &name = std::nullopt) = 0;
    virtual void failRecord(const QUuid &id, const QString &reason) = 0;
    virtual void saveTransferHistory() = 0;
    virtual const TransferRecord *findTransferRecord(const QUuid &id) const = 0;
    bool hasTransferRecord(const QUuid &id) const { return findTransferRecord(id) != nullptr; }
    // Whether a progress change is due for publication; notes the time when it is.
    virtual bool progressDue(qint64 &publishedAt, bool finished) const = 0;

    // A transfer on this connection completed, either way: the peer has
    // earned a place among the remembered devices.
    virtual void noteTransferCompleted(const QString &connectionKey) = 0;

    // Published state.
    virtual void addReceivedFile(const QString &name, const QUrl &url) = 0;
    // Whether the engine's policy accepts this complete offer from the peer
    // on this connection at once, without asking the user.
    virtual bool acceptsAtOnce(const IncomingFileOffer &offer, const QString &connectionKey) const = 0;
    // Lists the offer of this id as `visible`, or unlists it when null.
    virtual void publishOffer(const QString &offerId, const IncomingFileOffer *visible) = 0;
    virtual void setLastError(const QString &error) = 0;
};

} // namespace quillora
