/*
 * Keeps a list of devices in memory, newest sighting first, and turns it to and from compact JSON
 * held under one settings key. Sightings are merged into the list by id, and saving writes the
 * whole list back. Loading treats the stored bytes as untrusted input: each entry passes through a
 * field check before it joins the list, and a bad entry costs only itself. List order carries
 * meaning throughout, since the limits cut from the end and the first of two equal ids wins.
 */
#include "engine/KnownDevices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <arpa/inet.h>

namespace quillora {
namespace {

// An IPv4 or IPv6 address as written by QHostAddress, an IPv6 one with its
// scope ("fe80::1%eth0"). Checked without the network library, which the
// control client does without.
bool isAddressText(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    // inet_pton stops at the first NUL, so text after one would go unchecked.
    if (bytes.contains('\0'))
        return false;
    // The larger of the two address forms, so it has room for the four bytes of an IPv4 result as
    // well.
    in6_addr parsed = {};
    if (::inet_pton(AF_INET, bytes.constData(), &parsed) == 1)
        return true;
    const qsizetype scope = bytes.indexOf('%');
    // Neither the address nor the scope around the '%' may be empty. For "fe80::1%eth0" the index
    // is 7, and the seven characters before it are what gets parsed; the scope name itself is not
    // checked.
    if (scope == 0 || scope == bytes.size() - 1)
        return false;
    return ::inet_pton(AF_INET6, (scope < 0 ? bytes : bytes.left(scope)).constData(), &parsed) == 1;
}

// A stored value larger than this cannot come from deviceLimit devices.
constexpr qsizetype maxStoredBytes = qsizetype{256} * 1024;
constexpr qsizetype maxTextLength = 1024;

// Gives nothing when a required field is missing, of the wrong type or out of range. A bad address
// is merely left out, so a device can come back with no addresses at all.
std::optional<KnownDevice> deviceFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue addresses = object.value(QStringLiteral("addresses"));
    const QJsonValue port = object.value(QStringLiteral("port"));
    const QJsonValue lastSeen = object.value(QStringLiteral("lastSeen"));
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > maxTextLength || !name.isString()
        || name.toString().size() > maxTextLength || !addresses.isArray() || !port.isDouble() || !lastSeen.isString())
        return std::nullopt;
    const double portNumber = port.toDouble();
    // The range is tested first because converting an out-of-range double to int is undefined. The
    // last test rejects fractions: 80.5 becomes 80 and no longer matches. Zero passes, as it
    // stands for an unknown port.
    if (portNumber < 0 || portNumber > 65535 || portNumber != double(int(portNumber)))
        return std::nullopt;
    KnownDevice device;
    device.id = id.toString();
    device.name = name.toString();
    device.port = quint16(portNumber);
    device.lastSeen = QDateTime::fromString(lastSeen.toString(), Qt::ISODateWithMs);
    if (!device.lastSeen.isValid())
        return std::nullopt;
    for (const auto &address : addresses.toArray()) {
        // Only addresses: a stored host name would make every start wait for a resolver.
        if (address.isString() && isAddressText(address.toString())
            && device.addresses.size() < KnownDevices::addressLimit)
            device.addresses.append(address.toString());
    }
    return device;
}

} // namespace

// The pointer leads into the list itself, so it holds only until the list is next changed.
const KnownDevice *KnownDevices::find(const QString &id) const
{
    const auto found = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&](const KnownDevice &device) { return device.id == id; });
    return found == m_devices.cend() ? nullptr : &*found;
}

void KnownDevices::remember(const KnownDevice &seen)
{
    KnownDevice device = seen;
    if (const KnownDevice *known = find(seen.id)) {
        // Known addresses go behind the new ones, so the limit cuts the oldest. With A, B seen and
        // B, C, D, E known, the result is A, B, C, D.
        for (const QString &address : known->addresses) {
            if (!device.addresses.contains(address))
                device.addresses.append(address);
        }
        if (device.port == 0)
            device.port = known->port;
        if (device.name.isEmpty())
            device.name = known->name;
    }
    device.addresses.removeDuplicates();
    if (device.addresses.size() > addressLimit)
        device.addresses.resize(addressLimit);
    // Must follow the merge above, which still reads the old entry through its pointer.
    m_devices.removeIf([&](const KnownDevice &other) { return other.id == seen.id; });
    m_devices.prepend(device);
    if (m_devices.size() > deviceLimit)
        m_devices.resize(deviceLimit);
}

bool KnownDevices::forget(const QString &id)
{
    return m_devices.removeIf([&](const KnownDevice &device) { return device.id == id; }) > 0;
}

void KnownDevices::load(const QSettings &settings)
{
    const QVariant stored = settings.value(settingsKey);
    if (stored.typeId() != QMetaType::QByteArray)
        return;
    // A successful decode replaces the current list, even with an empty one; a failed one leaves
    // it untouched.
    if (auto devices = decode(stored.toByteArray()))
        m_devices = std::move(*devices);
}

void KnownDevices::save(QSettings &settings) const
{
    if (m_devices.isEmpty())
        settings.remove(settingsKey);
    else
        settings.setValue(settingsKey, encode(m_devices));
}

QByteArray KnownDevices::encode(const QList<KnownDevice> &devices)
{
    QJsonArray array;
    for (const KnownDevice &device : devices) {
        array.append(QJsonObject{{QStringLiteral("id"), device.id},
                                 {QStringLiteral("name"), device.name},
                                 {QStringLiteral("addresses"), QJsonArray::fromStringList(device.addresses)},
                                 {QStringLiteral("port"), int(device.port)},
                                 {QStringLiteral("lastSeen"), device.lastSeen.toUTC().toString(Qt::ISODateWithMs)}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<KnownDevice>> KnownDevices::decode(const QByteArray &bytes)
{
    // Checked before parsing, so an oversized value costs no parsing work.
    if (bytes.size() > maxStoredBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray())
        return std::nullopt;
    QList<KnownDevice> devices;
    for (const auto &value : document.array()) {
        auto device = deviceFromJson(value);
        // The list is stored newest first, so of two entries with one id the more recent is kept.
        // Skipped entries do not count towards the limit.
        if (!device || std::any_of(devices.cbegin(), devices.cend(),
                                   [&](const KnownDevice &other) { return other.id == device->id; }))
            continue;
        devices.append(std::move(*device));
        if (devices.size() == deviceLimit)
            break;
    }
    return devices;
}

} // namespace quillora
