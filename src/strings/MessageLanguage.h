#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// The language the string table's texts are in ("de", "pt_BR", "en"),
// chosen from the environment on first use, and whether it is written
// right to left.
QString messageLanguage();
bool messagesRightToLeft();

// Whether the key's text depends on a count (localizedFormat with a
// number picks the form the language uses for it).
bool isCountedText(const QString &key);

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
