#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

namespace quillora {

// A device that once said hello: where it was last reached, so that it can
// be dialed directly when multicast discovery is blocked or slow.
struct KnownDevice
{
    QString id;            // its service name, as its hello gave it
    QString name;          // what it calls itself
    QStringList addresses; // newest first; IPv6 link-local ones with their interface
    quint16 port = 0;      // its listening port; 0: not known
    QDateTime lastSeen;    // UTC

    bool operator==(const KnownDevice &) const = default;
};

// The remembered devices, most recently seen first, bounded in number and
// in addresses per device. Stored in the settings file as one JSON value.
class KnownDevices
{
public:
    static constexpr int deviceLimit = 32;
    static constexpr int addressLimit = 4;
    static inline const QString settingsKey = QStringLiteral("KnownDevices");

    const QList<KnownDevice> &devices() const { return m_devices; }
    const KnownDevice *find(const QString &id) const;

    // Notes a sighting: its addresses go first, a port of 0 keeps the known
    // one, and the device moves to the front. The least recently seen
    // device beyond the limit is dropped.
    void remember(const KnownDevice &seen);
    // False when no device has this id.
    bool forget(const QString &id);

    // A stored value that is not a list of devices is ignored (and replaced
    // by the next save); devices with bad fields are skipped.
    void load(const QSettings &settings);
    void save(QSettings &settings) const;

    static QByteArray encode(const QList<KnownDevice> &devices);
    static std::optional<QList<KnownDevice>> decode(const QByteArray &bytes);

private:
    QList<KnownDevice> m_devices;
};

} // namespace quillora
