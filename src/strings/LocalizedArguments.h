#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// A text with more arguments than localizedFormat takes: %1, %2, %3 … in
// order, each set apart for right-to-left text as localizedFormat does.
QString localizedFormatList(const QString &key, const QStringList &arguments);

// A text with a count and more: %1 is the count, which picks the form the
// language uses for it, and %2 … are the arguments.
QString localizedCountFormat(const QString &key, qint64 count, const QStringList &arguments);

} // namespace quillora
