/*
 * Counts text in grapheme clusters and tests it for blankness, each in one pass.
 */
#include "engine/TextRules.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace quillora {

qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at position 0, so each boundary found closes one cluster; empty text gives
    // 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool isBlankText(const QString &text)
{
    // Decoding to UCS-4 judges a surrogate pair as one character. Empty text is blank.
    for (const char32_t c : text.toUcs4()) {
        const bool blank = QChar::category(c) == QChar::Separator_Space || QChar::category(c) == QChar::Separator_Line
                           || QChar::category(c) == QChar::Separator_Paragraph || c == U'\t'
                           || (c >= U'\n' && c <= U'\r') || c == U'\u0085';
        if (!blank)
            return false;
    }
    return true;
}

} // namespace quillora
