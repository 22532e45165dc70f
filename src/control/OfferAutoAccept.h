#pragma once

#include "engine/TransferTypes.h"

#include <QObject>

namespace quillora {

class TransferManager;

// `serve --auto-accept` (or QUILLORA_AUTO_ACCEPT=1): while it lives, the
// engine accepts every complete offer itself, as it arrives, so none of them
// waits or is listed. Offers already listed when it starts are accepted then.
class OfferAutoAccept : public QObject
{
    Q_OBJECT

public:
    explicit OfferAutoAccept(TransferManager &manager, QObject *parent = nullptr);
    ~OfferAutoAccept() override;

    // The environment switch is on only when its value is exactly "1".
    static bool requestedByEnvironment();
    // Which offers are accepted: every one, from whoever sent it. The sender
    // is there so that a stricter policy can look at who it is.
    static bool accepts(const IncomingFileOffer &offer, const OfferSender &sender);

private:
    TransferManager &m_manager;
};

} // namespace quillora
