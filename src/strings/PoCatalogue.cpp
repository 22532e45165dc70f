/*
 * Reads the text of a PO file line by line into its header fields and its translations by key.
 * Lines fill one pending entry, which is checked and moved into the catalogue by a blank line, the
 * start of the next entry or the end of the text. A fault does not stop the reading, so a
 * catalogue whose error is set can still hold entries.
 */
#include "strings/PoCatalogue.h"

#include <QList>

namespace quillora {
namespace {

// A C-style quoted string as PO files write it ("a \"b\"\n").
bool unquote(QByteArrayView quoted, QByteArray &out)
{
    // The size is tested first because a lone quote both starts and ends with one, and the slice
    // below would get a negative length.
    if (quoted.size() < 2 || !quoted.startsWith('"') || !quoted.endsWith('"'))
        return false;
    const QByteArrayView body = quoted.sliced(1, quoted.size() - 2);
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"')
            return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash takes the next character with it; as the last one of the body it has nothing
        // to escape.
        if (++i == body.size())
            return false;
        switch (body[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

// The entry being collected. The flags tell a keyword that is absent from one with an empty
// string, which is how the header, an empty msgid without msgctxt, is recognised.
struct Pending
{
    QByteArray context, id, idPlural;
    QList<QByteArray> forms;
    bool hasContext = false, hasId = false, fuzzy = false;
    int line = 0;
};

} // namespace

PoCatalogue parsePoCatalogue(const QByteArray &text)
{
    PoCatalogue catalogue;
    Pending pending;
    // Where quoted strings go at the moment; null while no keyword is open to take them.
    QByteArray *field = nullptr;
    int lineNumber = 0;
    // Kept outside the pending entry because the flag comes before the keyword that starts its
    // entry, and finishing the previous entry there would wipe it.
    bool nextIsFuzzy = false;

    auto fail = [&](const QString &what) {
        // Only the first fault is kept. Its line is the one being read, so a missing msgstr is
        // reported where the entry ends.
        if (catalogue.error.isEmpty())
            catalogue.error = QStringLiteral("line %1: %2").arg(lineNumber).arg(what);
    };
    auto finish = [&] {
        // Repeated blank lines arrive here with nothing collected.
        if (!pending.hasId) {
            pending = {};
            return;
        }
        if (pending.forms.isEmpty()) {
            fail(QStringLiteral("an entry without msgstr"));
        } else if (!pending.hasContext) {
            if (pending.id.isEmpty()) { // the header
                const QList<QByteArray> lines = pending.forms.first().split('\n');
                for (const QByteArray &line : lines) {
                    // The first colon splits name from value, so later colons stay in the value.
                    // The empty piece after the last line break has none and is skipped.
                    const qsizetype colon = line.indexOf(':');
                    if (colon > 0)
                        catalogue.header.insert(QString::fromUtf8(line.left(colon)).trimmed(),
                                                QString::fromUtf8(line.mid(colon + 1)).trimmed());
                }
            } else {
                fail(QStringLiteral("an entry without a key (msgctxt)"));
            }
        } else {
            const QString key = QString::fromUtf8(pending.context);
            // A repeated key is reported, yet the insert below still replaces the earlier entry.
            if (catalogue.entries.contains(key))
                fail(QStringLiteral("the key %1 twice").arg(key));
            PoEntry entry;
            entry.english = QString::fromUtf8(pending.id);
            entry.englishPlural = QString::fromUtf8(pending.idPlural);
            for (const QByteArray &form : pending.forms)
                entry.forms.append(QString::fromUtf8(form));
            entry.fuzzy = pending.fuzzy;
            catalogue.entries.insert(key, entry);
        }
        pending = {};
    };

    for (const QByteArray &rawLine : text.split('\n')) {
        ++lineNumber;
        // Trimming also drops the carriage return of files with Windows line ends.
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty()) {
            finish();
            field = nullptr;
            continue;
        }
        if (line.startsWith('#')) {
            // "#, fuzzy, …" flags the next entry; "#~" keeps a retired one, which is not used.
            if (line.startsWith("#,") && line.contains("fuzzy"))
                nextIsFuzzy = true;
            continue;
        }
        if (line.startsWith('"')) {
            // Strings append to the open field: msgstr "" followed by "a" and "b" gives ab.
            if (!field || !unquote(line, *field))
                fail(QStringLiteral("a stray or badly quoted string"));
            continue;
        }
        const qsizetype space = line.indexOf(' ');
        const QByteArray keyword = line.left(space);
        const QByteArrayView value = space < 0 ? QByteArrayView() : QByteArrayView(line).sliced(space + 1).trimmed();
        // A msgid after a msgctxt belongs to the same entry. It starts a new one only when no
        // context is waiting or the entry already has its msgid.
        if (keyword == "msgctxt" || (keyword == "msgid" && (!pending.hasContext || pending.hasId))) {
            finish(); // an entry ends where the next one starts, blank line or not
            pending.line = lineNumber;
            pending.fuzzy = nextIsFuzzy;
            nextIsFuzzy = false;
        }
        if (keyword == "msgctxt") {
            pending.hasContext = true;
            field = &pending.context;
        } else if (keyword == "msgid") {
            pending.hasId = true;
            field = &pending.id;
        } else if (keyword == "msgid_plural") {
            field = &pending.idPlural;
        } else if (keyword == "msgstr") {
            pending.forms.append(QByteArray());
            // This points into the list, so it is taken again after each append, which may move
            // the elements.
            field = &pending.forms.last();
        } else if (keyword.startsWith("msgstr[") && keyword.endsWith(']')) {
            bool ok = false;
            const int index = keyword.mid(7, keyword.size() - 8).toInt(&ok);
            // Forms must count up from 0 without gaps, since their position is their plural
            // category: msgstr[1] as the first form is a fault.
            if (!ok || index != pending.forms.size()) {
                fail(QStringLiteral("plural forms out of order"));
                // Continuation lines of the rejected form must not run on into the form before it.
                field = nullptr;
                continue;
            }
            pending.forms.append(QByteArray());
            field = &pending.forms.last();
        } else {
            fail(QStringLiteral("an unknown keyword"));
            field = nullptr;
            continue;
        }
        if (!unquote(value, *field))
            fail(QStringLiteral("a badly quoted string"));
    }
    // The last entry needs no blank line after it.
    finish();
    return catalogue;
}

} // namespace quillora
