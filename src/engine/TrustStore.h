#pragma once

#include "engine/DeviceTrust.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// The devices whose keys this device pinned, at their first encrypted
// contact, and what this device's user decided about them (verified,
// accept files automatically). Kept in a file of its own in the private
// identity folder, written whole and atomically (a temporary file, synced,
// renamed over the old one).
//
// Bounded: a device on the network can make us pin a key just by
// connecting, so beyond the limit the least recently seen unverified pin
// goes. Verified pins never go by themselves: when all are verified, a new
// device is not pinned.
class TrustStore
{
public:
    static constexpr int deviceLimit = 256;
    static inline const QString fileName = QStringLiteral("trusted-devices.json");

    // Reads the folder's file; a missing, unreadable or damaged file gives
    // an empty store (and *error a text when it was there but unusable).
    void load(const QString &folder, QString *error = nullptr);
    // Writes the store; false (with *error) when it could not.
    bool save(QString *error = nullptr) const;

    const QList<DeviceTrust> &devices() const { return m_devices; }
    const DeviceTrust *find(const QString &peerId) const;
    const DeviceTrust *findByFingerprint(const QString &fingerprint) const;

    // Pins a key for a device not pinned yet; false when the store is full
    // of verified devices.
    bool pin(const DeviceTrust &device);
    // Moves a pin to the id and name the same key now shows (a renamed
    // device); keeps what the user decided about it.
    void rename(const QString &oldPeerId, const QString &peerId, const QString &name);
    // Notes that the device was seen now: it goes to the front. False when
    // nothing changed (it was already first, under that name).
    bool touch(const QString &peerId, const QString &name);
    bool setVerified(const QString &peerId, bool verified);
    bool setAutoAccept(const QString &peerId, bool on);
    bool forget(const QString &peerId);
    void clear() { m_devices.clear(); }

    static QByteArray encode(const QList<DeviceTrust> &devices);
    static std::optional<QList<DeviceTrust>> decode(const QByteArray &bytes);

private:
    DeviceTrust *findMutable(const QString &peerId);

    QString m_path;
    QList<DeviceTrust> m_devices; // most recently seen first
};

} // namespace quillora
