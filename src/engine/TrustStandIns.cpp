// Stand-ins for the encrypted link and the store of pinned keys, until they
// land: no link is encrypted and no key is pinned. Tests may mark links as
// encrypted (with a fixed exporter value) to drive the verification code.
#include "engine/TransferManager.h"

#include "protocol/TCPPeerConnection.h"

#include <QCryptographicHash>

namespace quillora {

// Set by tests only.
bool trustStandInEncrypted = false;

namespace {
// Created on first use and shared by all TransferManager objects in the process. It lives in
// memory only, so pins are lost on exit.
QHash<QString, DeviceTrust> &standInPins()
{
    static QHash<QString, DeviceTrust> pins;
    return pins;
}
} // namespace

bool TCPPeerConnection::isEncrypted() const
{
    return trustStandInEncrypted;
}

QByteArray TCPPeerConnection::exportKeyingMaterial(const QByteArray &label, const QByteArray &, int length) const
{
    if (!trustStandInEncrypted)
        return {};
    // Depends on the label alone and ignores the context, so both ends of a link get equal bytes.
    // SHA-256 yields 32 bytes, so length must not exceed 32.
    return QCryptographicHash::hash(label, QCryptographicHash::Sha256).first(length);
}

QByteArray TCPPeerConnection::peerKeyFingerprint() const
{
    if (!trustStandInEncrypted)
        return {};
    // Derived from the connection key: the same key gives the same fingerprint each time, another
    // key a different one.
    return QCryptographicHash::hash(key().toUtf8(), QCryptographicHash::Sha256);
}

QString TransferManager::localFingerprint() const
{
    return QString::fromLatin1(QCryptographicHash::hash(m_localServiceName.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool TransferManager::resetIdentity(QString *error)
{
    if (error)
        *error = QStringLiteral("not available yet");
    return false;
}

// A pinned record wins over the live connection, so its fingerprint stays as it was when pinned.
// Without a pin, a record is built from an encrypted connection that said hello, and is not
// stored.
std::optional<DeviceTrust> TransferManager::deviceTrust(const QString &peerId) const
{
    if (standInPins().contains(peerId))
        return standInPins().value(peerId);
    for (const auto &[key, entry] : m_connections) {
        if (entry.saidHello() && entry.remotePeerID() == peerId && entry.connection
            && entry.connection->isEncrypted()) {
            DeviceTrust trust;
            trust.peerId = peerId;
            trust.name = entry.remoteName();
            trust.fingerprint = QString::fromLatin1(entry.connection->peerKeyFingerprint().toHex());
            trust.security = PeerSecurity::encrypted;
            return trust;
        }
    }
    return std::nullopt;
}

QList<DeviceTrust> TransferManager::trustedDevices() const
{
    return standInPins().values();
}

bool TransferManager::setDeviceVerified(const QString &peerId, bool verified)
{
    std::optional<DeviceTrust> trust = deviceTrust(peerId);
    if (!trust)
        return false;
    trust->verified = verified;
    // Pins a device that was known only through its connection, or replaces its pin with the
    // changed copy. This is the only place that adds pins.
    standInPins().insert(peerId, *trust);
    Q_EMIT deviceTrustChanged(peerId);
    return true;
}

bool TransferManager::setDeviceAutoAccept(const QString &peerId, bool on)
{
    auto found = standInPins().find(peerId);
    // Automatic accepting can be changed only for a pinned device that is verified; otherwise
    // nothing changes and no signal is sent.
    if (found == standInPins().end() || !found->verified)
        return false;
    found->autoAccept = on;
    Q_EMIT deviceTrustChanged(peerId);
    return true;
}

} // namespace quillora
