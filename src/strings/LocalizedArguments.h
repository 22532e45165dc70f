#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace quillora {

// A text with more arguments than localizedFormat takes: %1, %2, %3 … in
// order, each set apart for right-to-left text as localizedFormat does.
QString localizedFormatList(const QString &key, const QStringList &arguments);

// A text with a count and more: %1 is the count, which picks the form the
// language uses for it, and %2 … are the arguments.
QString localizedCountFormat(const QString &key, qint64 count, const QStringList &arguments);
// The same with the count written as numbers is told to.
QString localizedCountFormat(const QString &key, qint64 count, const QStringList &arguments, const QLocale &numbers);
// The same with the count written out already ("1,000").
QString localizedCountFormat(const QString &key, qint64 count, const QStringList &arguments, const QString &written);

// Items named one after another ("Pixel 8, connected"), joined the way the
// language writes a list ("、" in Chinese, "، " in Arabic), each set apart
// for right-to-left text.
QString localizedList(const QStringList &items);

} // namespace quillora
