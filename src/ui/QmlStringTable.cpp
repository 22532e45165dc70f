/*
 * Looks up each localized text once, at construction, and stores it as a property under its key,
 * while texts with arguments are built on every call.
 */
#include "ui/QmlStringTable.h"

#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

namespace quillora {

// Passing this to the base class is what lets QML see the invokable methods of a type derived from
// QQmlPropertyMap.
QmlStringTable::QmlStringTable(QObject *parent)
    : QQmlPropertyMap(this, parent)
{
    for (const QString &key : localizedKeys())
        insert(key, localized(key));
}

QString QmlStringTable::format(const QString &key, const QString &first) const
{
    return localizedFormat(key, first);
}

QString QmlStringTable::format(const QString &key, const QString &first, const QString &second) const
{
    return localizedFormat(key, first, second);
}

QString QmlStringTable::list(const QStringList &items) const
{
    return localizedList(items);
}

QString QmlStringTable::counted(const QString &key, qint64 count) const
{
    return localizedFormat(key, count);
}

} // namespace quillora
