#pragma once

#include <QObject>

namespace quillora {

class TransferManager;

// `serve --auto-accept` (or QUILLORA_AUTO_ACCEPT=1): accepts every offer as
// soon as it is listed, through the same acceptOffer the user would press.
class OfferAutoAccept : public QObject
{
    Q_OBJECT

public:
    explicit OfferAutoAccept(TransferManager &manager, QObject *parent = nullptr);

    // The environment switch is on only when its value is exactly "1".
    static bool requestedByEnvironment();

private:
    void acceptListed();

    TransferManager &m_manager;
    bool m_accepting = false;
};

} // namespace quillora
