/*
 * Rewrites an English text with accented letters, adds padding in proportion to its length and
 * puts brackets around it, leaving placeholders intact so that arguments can still be filled in.
 */
#include "strings/PseudoLanguage.h"

namespace quillora {
namespace {

QChar accented(QChar c)
{
    // Both tables need one UTF-16 unit per letter, in alphabetical order, because the distance
    // from a or A is the index.
    static const QString lower = QStringLiteral("áƀçđéƒĝĥíĵķĺɱñóþǫŕšŧúṽŵẋýž");
    static const QString upper = QStringLiteral("ÁƁÇĐÉƑĜĤÍĴĶĹḾÑÓÞǪŔŠŦÚṼŴẊÝŽ");
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        return lower.at(c.unicode() - 'a');
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        return upper.at(c.unicode() - 'A');
    return c;
}

} // namespace

QString pseudoTranslation(const QString &english)
{
    QString out;
    out.reserve(english.size() * 2 + 4);
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < english.size(); ++i) {
        const QChar c = english.at(i);
        // Placeholders stay as they are: %1 … %9.
        if (c == QLatin1Char('%') && i + 1 < english.size() && english.at(i + 1).isDigit()) {
            out += c;
            out += english.at(++i);
            continue;
        }
        out += accented(c);
    }
    // About 40 % longer, as German and Finnish often are.
    const qsizetype padding = (english.size() * 2 + 4) / 5;
    // Ten characters get (20 + 4) / 5 = 4 padding marks; an empty text gets none and becomes [].
    if (padding > 0) {
        out += QLatin1Char(' ');
        for (qsizetype i = 0; i < padding; ++i)
            out += i % 2 == 0 ? QChar(0x00B7) : QLatin1Char('~');
    }
    out += QLatin1Char(']');
    return out;
}

} // namespace quillora
