#pragma once

#include <QQmlPropertyMap>

namespace quillora {

// The string table as QML reads it: `strings.<key>` for a plain text,
// `strings.format(key, …)` for a text with names in it (each set apart for
// right-to-left languages, as in C++), `strings.counted(key, n)` for a text
// with a count, `strings.list([a, b])` for items named one after another
// (an accessible name), joined as the language writes lists.
class QmlStringTable : public QQmlPropertyMap
{
    Q_OBJECT

public:
    explicit QmlStringTable(QObject *parent = nullptr);

    Q_INVOKABLE QString format(const QString &key, const QString &first) const;
    Q_INVOKABLE QString format(const QString &key, const QString &first, const QString &second) const;
    Q_INVOKABLE QString counted(const QString &key, qint64 count) const;
    Q_INVOKABLE QString list(const QStringList &items) const;
};

} // namespace quillora
