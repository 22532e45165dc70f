#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillora {

// This device's identity: an Ed25519 key, made on first use and kept in a
// private folder. The folder is made 0700 (an existing one is tightened to
// it); the key file is created 0600, exclusively and never through a link,
// and a key file that other users can read, that is a link, or that is not
// ours is refused rather than used.
class DeviceKey
{
public:
    static inline const QString fileName = QStringLiteral("device-key.pem");

    // Loads the key from the folder, or makes one there. Null, with a text
    // for the user in *error, when the key cannot be used.
    static std::shared_ptr<DeviceKey> loadOrCreate(const QString &folder, QString *error);
    // Replaces the folder's key with a new one.
    static std::shared_ptr<DeviceKey> replace(const QString &folder, QString *error);

    // A key held in memory only (tests, tools).
    explicit DeviceKey(EvpKeyPtr key);

    EVP_PKEY *key() const { return m_key.get(); }
    // SHA-256 of the public key's SubjectPublicKeyInfo (32 bytes).
    const QByteArray &fingerprint() const { return m_fingerprint; }

private:
    EvpKeyPtr m_key;
    QByteArray m_fingerprint;
};

} // namespace quillora
