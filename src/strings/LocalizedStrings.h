#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// Every user-visible text comes from the string table, looked up by key at
// run time: English from resources/strings/en.json, a translation from the
// language's gettext catalogue (resources/strings/po/), English for a key
// it lacks. Format keys take the arguments their callers document; a
// missing key shows the key itself so the gap is visible.
QString localized(const QString &key);
QString localizedFormat(const QString &key, const QString &argument);
// A key with a count picks the form the language uses for that count
// ("1 Datei", "2 Dateien"; Arabic has six); the count is written as the
// locale writes numbers.
QString localizedFormat(const QString &key, qint64 argument);
QString localizedFormat(const QString &key, const QString &first, const QString &second);

bool hasLocalizedString(const QString &key);
QStringList localizedKeys();
// Whether the key's text depends on a count.
bool isCountedText(const QString &key);

// The language the texts are in ("de", "pt_BR", "en"), and whether it is
// written right to left.
QString messageLanguage();
bool messagesRightToLeft();

// A text the user or a peer chose (a device or file name), set apart for
// embedding in a sentence: in a right-to-left language, or when it holds
// right-to-left letters itself, it is wrapped in Unicode's first-strong
// isolate (U+2068 … U+2069) so that it and the sentence around it keep
// their own reading order. Arguments of localizedFormat get this already.
QString isolatedText(const QString &text);

// Chooses the languages anew (most wanted first; English ends every list),
// instead of those of the environment. For tests and tools; call it before
// other threads look texts up.
void setMessageLanguages(const QStringList &languages);

} // namespace quillora
