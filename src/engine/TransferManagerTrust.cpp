// Trust: this device's key, the keys pinned for other devices, and the
// rules that hold each device to its key once it was seen with one.
#include "engine/TransferManager.h"

#include "protocol/Frame.h"
#include "protocol/TCPPeerConnection.h"
#include "security/DeviceKey.h"
#include "security/Fingerprint.h"
#include "security/TlsContext.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFileInfo>

namespace quillora {
namespace {

// Holds each peer id to the key it was pinned with, and keeps this device's own key and TLS
// context. For a connection whose peer has named itself, admitByPin() collects the facts,
// PinRules::decide() picks an outcome, and the switch turns it into a security state plus either a
// pin update or a close. m_trust holds the pins that are saved to disk, m_peerSecurity the latest
// state per peer in memory; refreshPeerSecurity() carries both into the nearby list. Changes made
// through the device setters are written at once, those caused by connections a little later.
QString identityFolderOf(const EngineConfig &config)
{
    return config.identityFolderPath();
}

} // namespace

void TransferManager::loadIdentity()
{
    const QString folder = identityFolderOf(m_config);
    QString error;
    m_deviceKey = DeviceKey::loadOrCreate(folder, &error);
    if (m_deviceKey)
        m_tlsContext = TlsContext::make(m_deviceKey, &error);
    // Covers both failures, no key and no context from a key, so that m_deviceKey is never left
    // set without a context.
    if (!m_tlsContext) {
        // Without a key this device links without encryption; devices that
        // pinned it refuse it, which is right: it cannot prove who it is.
        m_deviceKey.reset();
        m_identityError = error;
    }
    QString storeError;
    // Loaded even when this device has no key, because the pins of other devices still decide who
    // is admitted.
    m_trust.load(folder, &storeError);
    if (m_identityError.isEmpty() && !storeError.isEmpty())
        m_identityError = storeError;
}

// Empty when the device has no key.
QString TransferManager::localFingerprint() const
{
    return m_deviceKey ? Fingerprint::toHex(m_deviceKey->fingerprint()) : QString();
}

bool TransferManager::resetIdentity(QString *error)
{
    QString problem;
    // Key and context are built in locals and moved into the members only when both exist; on
    // failure the running engine keeps the pair it had.
    std::shared_ptr<DeviceKey> newKey = DeviceKey::replace(identityFolderOf(m_config), &problem);
    std::shared_ptr<TlsContext> context = newKey ? TlsContext::make(newKey, &problem) : nullptr;
    if (!context) {
        if (error)
            *error = problem;
        return false;
    }
    m_deviceKey = std::move(newKey);
    m_tlsContext = std::move(context);
    m_identityError.clear();
    // Encrypted links showed the old key; they end, and the next ones show the new one.
    QStringList encrypted;
    // Keys are gathered first and closed afterwards, because closing may change m_connections
    // during the iteration. Plain links are left open, as they never showed a key.
    for (const auto &[key, entry] : m_connections) {
        if (entry.connection->isEncrypted())
            encrypted.append(key);
    }
    for (const QString &connectionKey : std::as_const(encrypted))
        closeConnection(connectionKey, localized(QStringLiteral("identity_was_reset")), false);
    return true;
}

std::optional<DeviceTrust> TransferManager::deviceTrust(const QString &peerId) const
{
    const DeviceTrust *pinned = m_trust.find(peerId);
    if (!pinned)
        return std::nullopt;
    // A copy, so that the security state of the moment can be filled in without touching the
    // stored record.
    DeviceTrust trust = *pinned;
    trust.security = peerSecurity(peerId);
    return trust;
}

QList<DeviceTrust> TransferManager::trustedDevices() const
{
    QList<DeviceTrust> devices = m_trust.devices();
    for (DeviceTrust &device : devices)
        device.security = peerSecurity(device.peerId);
    return devices;
}

// False means the store did not take the change; then nothing is written and no signal is sent.
bool TransferManager::setDeviceVerified(const QString &peerId, bool verified)
{
    if (!m_trust.setVerified(peerId, verified))
        return false;
    saveTrust();
    refreshPeerSecurity(peerId);
    return true;
}

bool TransferManager::setDeviceAutoAccept(const QString &peerId, bool on)
{
    if (!m_trust.setAutoAccept(peerId, on))
        return false;
    saveTrust();
    refreshPeerSecurity(peerId);
    return true;
}

void TransferManager::saveTrustSoon()
{
    m_trustWrite.request();
}

// Gives unknown for a peer without an entry, which includes one dropped by the bound in
// setPeerSecurity().
PeerSecurity TransferManager::peerSecurity(const QString &peerId) const
{
    const auto known = m_peerSecurity.find(peerId);
    return known == m_peerSecurity.end() ? PeerSecurity::unknown : known->second;
}

void TransferManager::saveTrust()
{
    m_trustWrite.writeNow();
}

void TransferManager::writeTrust()
{
    QString error;
    // A failed write is only shown as the last error; the change stays in effect in memory.
    if (!m_trust.save(&error))
        setLastError(error);
}

// Returns true if the connection may go on. After false the entry may already be closed, so the
// caller must not rely on it.
bool TransferManager::admitByPin(const QString &key)
{
    ConnectionEntry *entry = entryFor(key);
    if (!entry)
        return false;
    // Id and name are copied out of the entry, as closeConnection() below may remove it.
    const QString peerId = entry->remotePeerID();
    const QString name = entry->remoteName();
    // Encryption alone is not enough: a link whose session is not authenticated counts as plain,
    // with an empty fingerprint and keyMatches false.
    const bool encrypted = entry->connection->isEncrypted() && entry->session.isAuthenticated();
    const QString fingerprint = encrypted ? Fingerprint::toHex(entry->connection->peerKeyFingerprint()) : QString();

    const DeviceTrust *pinned = m_trust.find(peerId);
    if (!pinned && encrypted) {
        // The same key under another id: a device that was renamed. Its key
        // proves it is the device that was pinned.
        if (const DeviceTrust *renamed = m_trust.findByFingerprint(fingerprint)) {
            // Copied before rename(), which changes the very record that renamed points to.
            const QString oldPeerId = renamed->peerId;
            m_trust.rename(oldPeerId, peerId, name);
            saveTrustSoon();
            m_peerSecurity.erase(oldPeerId);
            // Looked up again under the new id, so the rules see a known device. A peer pinned as
            // "Desk-A1" that returns as "Office-A1" with the same key is thus not pinned a second
            // time.
            pinned = m_trust.find(peerId);
        }
    }
    PinRules::Contact contact;
    contact.pinned = pinned != nullptr;
    contact.encrypted = encrypted;
    // Compares the key bytes, so the stored hex text is decoded first. Stays false for an unpinned
    // peer; contact.pinned tells that case apart from a changed key.
    contact.keyMatches = pinned && encrypted
                         && Fingerprint::same(QByteArray::fromHex(pinned->fingerprint.toLatin1()),
                                              entry->connection->peerKeyFingerprint());
    contact.requireEncryption = m_config.requireEncryption;
    const PinRules::Outcome outcome = PinRules::decide(contact);

    switch (outcome) {
    case PinRules::Outcome::AllowPlain:
        setPeerSecurity(peerId, PeerSecurity::notEncrypted);
        return true;
    // First contact: the key is accepted as seen and becomes the one later contacts are measured
    // by. This does not mark the device as verified.
    case PinRules::Outcome::PinNow: {
        DeviceTrust device;
        device.peerId = peerId;
        device.deviceId = entry->session.deviceId();
        device.name = name;
        device.fingerprint = fingerprint;
        device.pinnedAt = QDateTime::currentDateTimeUtc();
        if (m_trust.pin(device))
            saveTrustSoon();
        setPeerSecurity(peerId, PeerSecurity::encrypted);
        return true;
    }
    case PinRules::Outcome::AllowPinned:
        if (m_trust.touch(peerId, name))
            saveTrustSoon();
        setPeerSecurity(peerId, PeerSecurity::encrypted);
        return true;
    case PinRules::Outcome::RefuseEncryptionExpected:
        setPeerSecurity(peerId, PeerSecurity::blockedEncryptionExpected);
        closeConnection(key, localizedFormat(QStringLiteral("peer_encryption_expected_format"), name), true);
        return false;
    // Shares its state with the case above, but here the reason is this device's own setting, not
    // a pin, hence the different text.
    case PinRules::Outcome::RefuseEncryptionRequired:
        setPeerSecurity(peerId, PeerSecurity::blockedEncryptionExpected);
        closeConnection(key, localizedFormat(QStringLiteral("peer_encryption_required_format"), name), false);
        return false;
    case PinRules::Outcome::RefuseKeyChanged:
        setPeerSecurity(peerId, PeerSecurity::blockedKeyChanged);
        closeConnection(key, localizedFormat(QStringLiteral("peer_key_changed_format"), name), true);
        return false;
    }
    return false;
}

// Switching on also ends plain links that are already open; switching off affects later decisions
// only.
void TransferManager::setRequireEncryption(bool on)
{
    m_config.requireEncryption = on;
    if (!on)
        return;
    QList<std::pair<QString, QString>> plain; // connection key, peer id
    for (const auto &[key, entry] : m_connections) {
        // Peers that have not said hello are passed over: admitByPin() reads the new setting when
        // it judges them.
        if (entry.saidHello() && !(entry.connection->isEncrypted() && entry.session.isAuthenticated()))
            plain.append({key, entry.remotePeerID()});
    }
    for (const auto &[key, peerId] : std::as_const(plain)) {
        // Looked up again for each key, because closing an earlier connection may have removed
        // this one too.
        const ConnectionEntry *entry = entryFor(key);
        if (!entry)
            continue;
        const QString name = entry->remoteName();
        setPeerSecurity(peerId, PeerSecurity::blockedEncryptionExpected);
        closeConnection(key, localizedFormat(QStringLiteral("peer_encryption_required_format"), name), false);
    }
}

void TransferManager::setPeerSecurity(const QString &peerId, PeerSecurity security)
{
    const auto known = m_peerSecurity.find(peerId);
    if (known != m_peerSecurity.end() && known->second == security)
        return;
    // Only a new id can trigger the purge. Pinned devices survive it, so the map can grow past the
    // limit: with the limit reached and every entry pinned, nothing is erased and the new one is
    // still added.
    if (known == m_peerSecurity.end() && m_peerSecurity.size() >= maxPeerSecurityEntries) {
        // Bounded: what devices without a pin did is what goes first.
        std::erase_if(m_peerSecurity, [this](const auto &item) { return !m_trust.find(item.first); });
    }
    m_peerSecurity[peerId] = security;
    refreshPeerSecurity(peerId);
}

void TransferManager::describeSecurity(PeerInfo &peer) const
{
    peer.security = peerSecurity(peer.id);
    const DeviceTrust *pinned = m_trust.find(peer.id);
    peer.verified = pinned && pinned->verified;
    peer.autoAccept = pinned && pinned->autoAccept;
    peer.fingerprint = pinned ? pinned->fingerprint : QString();
    // Someone new who goes by the name of a verified device.
    peer.claimsVerifiedName = false;
    // The comparison is exact and skips the peer's own id. If "Studio" is verified under one id,
    // another unverified id calling itself "Studio" gets the flag.
    if (!peer.verified) {
        for (const DeviceTrust &device : m_trust.devices()) {
            if (device.verified && device.peerId != peer.id && device.name == peer.name) {
                peer.claimsVerifiedName = true;
                break;
            }
        }
    }
}

void TransferManager::refreshPeerSecurity(const QString &peerId)
{
    for (PeerInfo &peer : m_nearbyPeers) {
        if (peer.id != peerId)
            continue;
        PeerInfo updated = peer;
        describeSecurity(updated);
        // The row's shown name may carry a suffix; the name to compare is its own.
        if (const auto base = m_peerDisplayBaseNames.find(peerId); base != m_peerDisplayBaseNames.end()) {
            // A row shown as "Studio (2)" would not equal the verified name "Studio", so the check
            // is repeated with the base name and only its flag is taken over.
            PeerInfo byBase = updated;
            byBase.name = base->second;
            describeSecurity(byBase);
            updated.claimsVerifiedName = byBase.claimsVerifiedName;
        }
        // An unchanged row sends no row signals; the loop is left, but deviceTrustChanged below
        // still goes out.
        if (updated == peer)
            break;
        peer = updated;
        Q_EMIT peerChanged(peer);
        Q_EMIT nearbyPeersChanged();
        break;
    }
    // Sent even when no row matched, since a pinned device need not be nearby.
    Q_EMIT deviceTrustChanged(peerId);
}

void TransferManager::sendIdentity(const QString &key)
{
    ConnectionEntry *entry = entryFor(key);
    // Identity is sent only while the session is Securing; a call in any other state does nothing.
    if (!entry || entry->session.state() != SessionState::Securing)
        return;
    // Carries the announced name and the current service name, so a rename still waiting for
    // transfers does not show here yet.
    const ControlMessage identity = entry->session.identityMessage(m_localServiceName, m_announcedName,
                                                                   m_localServiceSuffix);
    sendHelloTask(this, entry->connection, key, makeControlFrame(identity));
}

} // namespace quillora
