#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// Every user-visible text comes from the string table in resources/strings,
// looked up by key at run time. Format keys take the arguments their callers
// document; a missing key shows the key itself so the gap is visible.
QString localized(const QString &key);
QString localizedFormat(const QString &key, const QString &argument);
QString localizedFormat(const QString &key, qint64 argument);
QString localizedFormat(const QString &key, const QString &first, const QString &second);

bool hasLocalizedString(const QString &key);
QStringList localizedKeys();

} // namespace quillora
