#pragma once

#include <QString>

namespace quillora {

// The pseudo-language a developer switches on with LANGUAGE=en_XA: every
// English text with accented letters, about 40 % longer and in brackets,
// so text that would be cut off, or is not in the string table, shows.
inline constexpr QLatin1StringView pseudoLanguage{"en_XA"};

QString pseudoTranslation(const QString &english);

} // namespace quillora
