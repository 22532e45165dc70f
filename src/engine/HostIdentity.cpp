/*
 * Works out the name a computer goes by and the short suffix that sets it apart from namesakes.
 * For the name, sources are asked in turn, and an empty string from one means "no name here" and
 * passes control to the next, down to a fixed word, so the result is never empty. The suffix comes
 * from the caller's settings, or is made and stored there when no usable one is found. No state is
 * kept here between calls.
 */
#include "engine/HostIdentity.h"

#include "engine/TextRules.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>

namespace quillora {
namespace {

const QString suffixKey = QStringLiteral("QuilloraServiceSuffix");

QString prettyHostNameFromHostnamed()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.hostname1"), QStringLiteral("/org/freedesktop/hostname1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.hostname1") << QStringLiteral("PrettyHostname");
    // A missing or slow hostnamed must not hold up start-up.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // Properties.Get wraps its result in a variant, so the argument is unwrapped once before it is
    // read as text.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString().trimmed();
}

QString unquoted(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front()) {
        const QChar quote = value.front();
        value = value.mid(1, value.size() - 2);
        if (quote == QLatin1Char('"')) {
            QString plain;
            for (qsizetype i = 0; i < value.size(); ++i) {
                // A backslash is dropped and the character after it kept: a\"b becomes a"b. A
                // backslash at the very end stays. Single-quoted text skips this step.
                if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
                    ++i;
                plain.append(value.at(i));
            }
            value = plain;
        }
    }
    return value;
}

} // namespace

QString prettyHostNameFromMachineInfo(const QByteArray &machineInfo)
{
    const QString text = QString::fromUtf8(machineInfo);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        // sizeof counts the closing zero, hence the minus one: 17 - 1 skips the 16 characters of
        // the key. The first matching line decides, even when its value is empty.
        if (trimmed.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            return unquoted(trimmed.mid(int(sizeof "PRETTY_HOSTNAME=") - 1)).trimmed();
    }
    return {};
}

QString computerName()
{
    QString name = prettyHostNameFromHostnamed();
    if (name.isEmpty()) {
        QFile machineInfo(QStringLiteral("/etc/machine-info"));
        if (machineInfo.open(QIODevice::ReadOnly))
            name = prettyHostNameFromMachineInfo(machineInfo.read(qint64{64} * 1024));
    }
    if (name.isEmpty())
        name = QSysInfo::machineHostName().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Linux");
    return name;
}

QString loadServiceSuffix(QSettings &settings)
{
    const QVariant stored = settings.value(suffixKey);
    // Values of other types, such as a number, are not converted but replaced.
    if (stored.typeId() == QMetaType::QString || stored.typeId() == QMetaType::QByteArray) {
        QString suffix = stored.toString();
        if (characterCount(suffix) == 4)
            return suffix;
    }
    // A UUID's text begins with eight hex digits, so "3f2a91c4-..." gives "3F2A".
    QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(4);
    settings.setValue(suffixKey, suffix);
    settings.sync();
    return suffix;
}

} // namespace quillora
