#include "strings/LocalizedStrings.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace quillora {
namespace {

QHash<QString, QString> loadTable(const QString &language)
{
    QFile file(QStringLiteral(":/quillora/strings/%1.json").arg(language));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QHash<QString, QString> table;
    for (auto it = object.begin(); it != object.end(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

// English is the complete table; a translation may cover only some keys.
const QHash<QString, QString> &stringTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> merged = loadTable(QStringLiteral("en"));
        const QString language = QLocale().name().section(QLatin1Char('_'), 0, 0);
        if (language != QLatin1String("en")) {
            const QHash<QString, QString> translated = loadTable(language);
            for (auto it = translated.begin(); it != translated.end(); ++it)
                merged.insert(it.key(), it.value());
        }
        return merged;
    }();
    return table;
}

} // namespace

QString localized(const QString &key)
{
    return stringTable().value(key, key);
}

QString localizedFormat(const QString &key, const QString &argument)
{
    return localized(key).arg(argument);
}

QString localizedFormat(const QString &key, qint64 argument)
{
    return localized(key).arg(argument);
}

QString localizedFormat(const QString &key, const QString &first, const QString &second)
{
    // The two-argument arg() substitutes in one pass, so a %-sequence inside
    // a peer-supplied argument is never expanded.
    return localized(key).arg(first, second);
}

bool hasLocalizedString(const QString &key)
{
    return stringTable().contains(key);
}

QStringList localizedKeys()
{
    return stringTable().keys();
}

} // namespace quillora
