#pragma once

#include <QString>

namespace quillora {

// Length in user-perceived characters (extended grapheme clusters): a letter
// with combining marks, or an emoji sequence, counts as one.
qsizetype characterCount(const QString &text);

// True when nothing is left once separators (Unicode Z), tabs, line breaks
// (U+000A to U+000D) and U+0085 are trimmed from both ends.
bool isBlankText(const QString &text);

} // namespace quillora
