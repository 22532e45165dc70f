/*
 * Gives QML the engine's reachability data as ready texts and runs one dial at a time to an
 * address the user typed. The getters for engine data keep no copy: they ask the engine on each
 * read, and its change signals are forwarded so that bindings read again. addDevice keeps the id
 * of its attempt, and handleDialFinished uses that id to pick out the result and turn it into
 * addError or addedName.
 */
#include "ui/ReachViewModel.h"

#include "engine/PeerAddress.h"
#include "strings/LocalizedStrings.h"
#include "ui/EngineFacade.h"

#include <QLocale>

namespace quillora {

ReachViewModel::ReachViewModel(EngineFacade &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    connect(&engine, &EngineFacade::networkIsolationSuspectedChanged, this, &ReachViewModel::isolationSuspectedChanged);
    connect(&engine, &EngineFacade::knownDevicesChanged, this, &ReachViewModel::knownDevicesChanged);
    connect(&engine, &EngineFacade::addressDialFinished, this, &ReachViewModel::handleDialFinished);
    connect(&engine, &EngineFacade::localReachChanged, this, &ReachViewModel::localReachChanged);
}

QString ReachViewModel::addressWithPort(const QString &address, quint16 port)
{
    // A colon inside the address marks it as IPv6; the brackets keep its own colons apart from the
    // one before the port.
    const QString host = address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    return port == 0 ? host : host + QLatin1Char(':') + QString::number(port);
}

QString ReachViewModel::ownAddress() const
{
    const QStringList addresses = m_engine.localAddresses();
    return addresses.isEmpty() ? QString() : addressWithPort(addresses.first(), m_engine.listeningPort());
}

QString ReachViewModel::ownDeviceLine() const
{
    const QString address = ownAddress();
    if (address.isEmpty())
        return localizedFormat(QStringLiteral("own_device_no_address_format"), m_engine.displayName());
    return localizedFormat(QStringLiteral("own_device_line_format"), m_engine.displayName(), address);
}

QString ReachViewModel::howOthersReachMe() const
{
    // The first few: a machine with many interfaces lists them all nowhere
    // else, but one line has room for three.
    constexpr qsizetype shown = 3;
    const quint16 port = m_engine.listeningPort();
    QStringList addresses;
    for (const QString &address : m_engine.localAddresses().mid(0, shown))
        addresses.append(addressWithPort(address, port));
    if (addresses.isEmpty())
        return localized(QStringLiteral("own_device_unreachable"));
    return localizedFormat(QStringLiteral("own_device_reach_format"),
                           addresses.join(localized(QStringLiteral("own_device_address_separator"))));
}

bool ReachViewModel::isolationSuspected() const
{
    return m_engine.networkIsolationSuspected();
}

QVariantList ReachViewModel::knownDevices() const
{
    QVariantList rows;
    for (const KnownDevice &device : m_engine.knownDevices()) {
        QString where = device.addresses.value(0);
        // Same bracket rule as addressWithPort: fe80::1 with port 47800 becomes [fe80::1]:47800.
        if (where.contains(QLatin1Char(':')))
            where = QLatin1Char('[') + where + QLatin1Char(']');
        if (device.port != 0)
            where += QLatin1Char(':') + QString::number(device.port);
        rows.append(QVariantMap{
            {QStringLiteral("id"), device.id},
            {QStringLiteral("name"), device.name},
            {QStringLiteral("where"), where},
            {QStringLiteral("lastSeen"),
             QLocale().toString(device.lastSeen.toLocalTime(), QLocale::ShortFormat)},
        });
    }
    return rows;
}

void ReachViewModel::addDevice(const QString &address)
{
    // A running attempt is left alone: a second dial would overwrite m_attempt, and the result of
    // the first would then be ignored.
    if (adding())
        return;
    QString error;
    const auto parsed = parsePeerAddress(address, m_engine.defaultPort(), &error);
    m_addedName.clear();
    if (!parsed) {
        m_addError = localizedFormat(QStringLiteral("add_device_bad_address_format"), error);
        Q_EMIT addStateChanged();
        return;
    }
    m_addError.clear();
    m_attempt = m_engine.connectToAddress(parsed->host, parsed->port);
    Q_EMIT addStateChanged();
}

void ReachViewModel::resetAddDevice()
{
    // m_attempt is kept, so a dial still running leaves adding true and its result still shows up
    // when it ends.
    m_addError.clear();
    m_addedName.clear();
    Q_EMIT addStateChanged();
}

void ReachViewModel::forgetDevice(const QString &id)
{
    m_engine.forgetKnownDevice(id);
}

void ReachViewModel::handleDialFinished(const QString &attemptId, const QString &peerId, const QString &error)
{
    // The result of any other dial carries a different id and must not change the dialog's state.
    if (attemptId != m_attempt)
        return;
    // Cleared before the signal, so that listeners see adding turn false together with the
    // outcome.
    m_attempt.clear();
    m_addError = error;
    m_addedName.clear();
    if (error.isEmpty()) {
        // The peer's id serves as the name unless a remembered device has that id.
        m_addedName = peerId;
        for (const KnownDevice &device : m_engine.knownDevices()) {
            if (device.id == peerId)
                m_addedName = device.name;
        }
    }
    Q_EMIT addStateChanged();
}

} // namespace quillora
