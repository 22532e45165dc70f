#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace quillora {

// One translated text of a gettext PO file. The table's key is the entry's
// context (msgctxt), so a translation is found by the same key the code
// asks for, and the English text (msgid) is there for the translator.
struct PoEntry
{
    QString english;        // msgid
    QString englishPlural;  // msgid_plural; empty for a text without a count
    QStringList forms;      // msgstr, or msgstr[0..n-1] in the order of the language's plural categories
    bool fuzzy = false;     // flagged for review: not used until a translator confirms it
};

struct PoCatalogue
{
    QHash<QString, QString> header; // "Language", "Plural-Forms", …
    QHash<QString, PoEntry> entries; // by key
    QString error;                  // the first fault found, with its line; empty when the file is sound
};

PoCatalogue parsePoCatalogue(const QByteArray &text);

} // namespace quillora
