/*
 * Keeps pinned devices in a list in memory and mirrors it to one JSON file. load() sets the path
 * and fills the list through decode(), so it has to run before save(), which writes what encode()
 * makes of the list. The changing methods touch memory alone, so a change outlives the process
 * only after a successful save(). Position in the list is the only record of recency: pin() and
 * touch() put entries at the front, and pin() evicts from the back.
 */
#include "engine/TrustStore.h"

#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace quillora {
namespace {

// Far above what deviceLimit entries take.
constexpr qint64 maxFileBytes = qint64{4} * 1024 * 1024;
constexpr qsizetype maxFieldBytes = 255;

bool isFingerprint(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

bool isShortText(const QString &text, bool mayBeEmpty)
{
    // The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each make 256 and are
    // refused.
    return (mayBeEmpty || !text.isEmpty()) && text.toUtf8().size() <= maxFieldBytes;
}

} // namespace

void TrustStore::load(const QString &folder, QString *error)
{
    // The path is set before any early return, so save() can create the file when none exists yet.
    m_path = QDir(folder).filePath(fileName);
    m_devices.clear();
    QFile file(m_path);
    if (!file.exists())
        return;
    // The size is checked before readAll(), so an oversized file is never pulled into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes) {
        if (error)
            *error = localizedFormat(QStringLiteral("trust_store_unreadable_format"), QDir::toNativeSeparators(m_path));
        return;
    }
    const std::optional<QList<DeviceTrust>> devices = decode(file.readAll());
    if (!devices) {
        if (error)
            *error = localizedFormat(QStringLiteral("trust_store_unreadable_format"), QDir::toNativeSeparators(m_path));
        return;
    }
    m_devices = *devices;
}

bool TrustStore::save(QString *error) const
{
    if (m_path.isEmpty())
        return false;
    // The steps below stop at the first failure, and without commit() the old file stays as it
    // was. Owner-only permissions are set before the content goes in.
    QSaveFile file(m_path);
    // commit() syncs the temporary file before renaming it over the old one.
    const bool ok = file.open(QIODevice::WriteOnly)
                    && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                    && file.write(encode(m_devices)) >= 0 && file.commit();
    if (!ok && error)
        *error = localizedFormat(QStringLiteral("trust_store_unwritable_format"), QDir::toNativeSeparators(m_path));
    return ok;
}

// The pointer leads into the list itself: use it before the next call that adds, removes or moves
// an entry.
const DeviceTrust *TrustStore::find(const QString &peerId) const
{
    const auto found = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&](const DeviceTrust &device) { return device.peerId == peerId; });
    return found == m_devices.cend() ? nullptr : &*found;
}

DeviceTrust *TrustStore::findMutable(const QString &peerId)
{
    const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                    [&](const DeviceTrust &device) { return device.peerId == peerId; });
    return found == m_devices.end() ? nullptr : &*found;
}

const DeviceTrust *TrustStore::findByFingerprint(const QString &fingerprint) const
{
    // Only peer ids are kept unique, so if two entries share a fingerprint, the most recently seen
    // one is returned.
    const auto found = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&](const DeviceTrust &device) { return device.fingerprint == fingerprint; });
    return found == m_devices.cend() ? nullptr : &*found;
}

bool TrustStore::pin(const DeviceTrust &device)
{
    // An existing pin is never overwritten here, so a different key under a known id can't replace
    // the stored one.
    if (find(device.peerId))
        return false;
    // With 256 entries, a new device first costs an old one its place. The search runs from the
    // back: if the last two are verified and the third from the end is not, that third one goes.
    if (m_devices.size() >= deviceLimit) {
        // The least recently seen device nobody verified makes room.
        const auto oldest = std::find_if(m_devices.crbegin(), m_devices.crend(),
                                         [](const DeviceTrust &known) { return !known.verified; });
        if (oldest == m_devices.crend())
            return false;
        // A reverse iterator's base() points one element past the one it refers to, so it is
        // advanced first to make base() land on the entry found.
        m_devices.erase(std::next(oldest).base());
    }
    m_devices.prepend(device);
    return true;
}

void TrustStore::rename(const QString &oldPeerId, const QString &peerId, const QString &name)
{
    // Dropping the new id's entry first keeps ids unique once the old entry takes that id over.
    // With equal ids this would delete the very pin being renamed, hence the check.
    if (oldPeerId != peerId)
        forget(peerId); // a stale pin of the new id, if any, gives way to the key that proved itself
    if (DeviceTrust *device = findMutable(oldPeerId)) {
        device->peerId = peerId;
        device->name = name;
    }
    // The entry already has its new id and name here, so this only moves it to the front.
    touch(peerId, name);
}

bool TrustStore::touch(const QString &peerId, const QString &name)
{
    const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                    [&](const DeviceTrust &device) { return device.peerId == peerId; });
    if (found == m_devices.end())
        return false;
    if (found == m_devices.begin() && found->name == name)
        return false;
    // Copied before the erase, which destroys the original; the decisions and the pin date move
    // along with it.
    DeviceTrust device = *found;
    device.name = name;
    m_devices.erase(found);
    m_devices.prepend(device);
    return true;
}

bool TrustStore::setVerified(const QString &peerId, bool verified)
{
    DeviceTrust *device = findMutable(peerId);
    if (!device)
        return false;
    device->verified = verified;
    // Automatic acceptance depends on verification, so withdrawing one ends the other. Verifying
    // again does not bring it back.
    if (!verified)
        device->autoAccept = false;
    return true;
}

bool TrustStore::setAutoAccept(const QString &peerId, bool on)
{
    DeviceTrust *device = findMutable(peerId);
    // Switching on needs a verified device; switching off works for any known one.
    if (!device || (on && !device->verified))
        return false;
    device->autoAccept = on;
    return true;
}

bool TrustStore::forget(const QString &peerId)
{
    return m_devices.removeIf([&](const DeviceTrust &device) { return device.peerId == peerId; }) > 0;
}

QByteArray TrustStore::encode(const QList<DeviceTrust> &devices)
{
    QJsonArray list;
    for (const DeviceTrust &device : devices) {
        // Entries are written in list order, which is how recency survives a restart, since no
        // last-seen time is stored.
        list.append(QJsonObject{
            {QStringLiteral("peerId"), device.peerId},
            {QStringLiteral("deviceId"), device.deviceId},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("fingerprint"), device.fingerprint},
            {QStringLiteral("verified"), device.verified},
            {QStringLiteral("autoAccept"), device.autoAccept},
            {QStringLiteral("pinnedAt"), device.pinnedAt.toUTC().toString(Qt::ISODateWithMs)},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("devices"), list}})
        .toJson(QJsonDocument::Indented);
}

std::optional<QList<DeviceTrust>> TrustStore::decode(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(QStringLiteral("devices"));
    if (!list.isArray())
        return std::nullopt;
    QList<DeviceTrust> devices;
    for (const QJsonValue value : list.toArray()) {
        // Counts accepted entries only, so skipped ones use up no room. When the file holds too
        // many, those at its end, the least recently seen, are left out.
        if (devices.size() >= deviceLimit)
            break;
        // A value that is not an object becomes an empty one here, and its empty peerId then gets
        // it skipped below.
        const QJsonObject object = value.toObject();
        DeviceTrust device;
        device.peerId = object.value(QStringLiteral("peerId")).toString();
        device.deviceId = object.value(QStringLiteral("deviceId")).toString();
        device.name = object.value(QStringLiteral("name")).toString();
        device.fingerprint = object.value(QStringLiteral("fingerprint")).toString();
        device.verified = object.value(QStringLiteral("verified")).toBool();
        // Applies the rule of setAutoAccept() to the file too: an entry with autoAccept true but
        // verified false loads with both false.
        device.autoAccept = device.verified && object.value(QStringLiteral("autoAccept")).toBool();
        device.pinnedAt = QDateTime::fromString(object.value(QStringLiteral("pinnedAt")).toString(), Qt::ISODateWithMs);
        // An entry with bad fields is skipped; the others still count.
        if (!isShortText(device.peerId, false) || !isShortText(device.deviceId, true)
            || !isShortText(device.name, true) || !isFingerprint(device.fingerprint)
            || std::any_of(devices.cbegin(), devices.cend(),
                           [&](const DeviceTrust &known) { return known.peerId == device.peerId; }))
            continue;
        // A missing or unreadable date does not cost the device its pin; it just loads with a null
        // date.
        device.pinnedAt = device.pinnedAt.isValid() ? device.pinnedAt.toUTC() : QDateTime();
        devices.append(device);
    }
    return devices;
}

} // namespace quillora
