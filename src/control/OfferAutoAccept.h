#pragma once

#include "engine/TransferTypes.h"

#include <QObject>

namespace quillora {

class TransferManager;

// Which offers are taken without asking. Always those of the verified
// devices for which the user turned on "Accept files automatically"; with
// `serve --auto-accept` (or QUILLORA_AUTO_ACCEPT=1): while it lives, the
// engine accepts complete offers itself, as they arrive, so none of them
// waits or is listed: by default only from devices whose key this device's
// user verified (with `quillora verify` or the panel); with
// `--auto-accept=any` (QUILLORA_AUTO_ACCEPT=any) from anyone on the network.
// Other offers wait for an answer (`quillora offers`, `accept`, `reject`).
class OfferAutoAccept : public QObject
{
    Q_OBJECT

public:
    enum class From {
        chosenDevices,   // verified devices with "Accept files automatically" on
        verifiedDevices, // every verified device
        anyDevice,
    };

    OfferAutoAccept(TransferManager &manager, From from, QObject *parent = nullptr);
    ~OfferAutoAccept() override;

    // What the environment asks for: "1" verified devices, "any" anyone.
    static std::optional<From> requestedByEnvironment();
    // Whether an offer from this sender is accepted without asking.
    static bool accepts(From from, const IncomingFileOffer &offer, const OfferSender &sender);

private:
    TransferManager &m_manager;
};

} // namespace quillora
