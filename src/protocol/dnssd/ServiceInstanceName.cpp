/*
 * Keeps service names inside the 63-byte limit of a DNS label: a check, a truncation that cuts
 * between characters, and a builder of host labels with a random tag. The functions share no
 * state, and the first two measure UTF-8 bytes, not UTF-16 units.
 */
#include "protocol/dnssd/ServiceInstanceName.h"

#include <QRandomGenerator>

namespace quillora {

bool fitsServiceInstanceName(const QString &name)
{
    return !name.isEmpty() && name.toUtf8().size() <= maxServiceInstanceNameBytes;
}

QString truncateToUtf8Bytes(const QString &name, int maxBytes)
{
    QString result;
    int bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        // Never split a surrogate pair.
        const qsizetype length = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QString character = name.mid(i, length);
        const int characterBytes = int(character.toUtf8().size());
        if (bytes + characterBytes > maxBytes)
            break;
        result += character;
        bytes += characterBytes;
        i += length;
    }
    return result;
}

QString uniqueHostLabel(const QString &instanceName)
{
    QString base;
    for (const QChar c : instanceName.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            base += c;
        else if (!base.isEmpty() && !base.endsWith(u'-'))
            base += u'-';
    }
    const QString tag = QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, u'0');
    // The base is pure ASCII here, so characters equal bytes: 63 - 1 - 8 leaves 54 for it. The cut
    // can expose a hyphen, hence the trimming afterwards.
    base = base.left(maxServiceInstanceNameBytes - 1 - tag.size());
    while (base.endsWith(u'-'))
        base.chop(1);
    if (base.isEmpty())
        base = QStringLiteral("quillora");
    return base + u'-' + tag;
}

} // namespace quillora
