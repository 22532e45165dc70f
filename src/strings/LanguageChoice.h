#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// The languages to look texts up in, most wanted first, as gettext picks
// them: LANGUAGE (a colon-separated list) unless the locale is plain C,
// then LC_ALL, LC_MESSAGES, LANG. Each is followed by its fallbacks
// ("pt_BR.UTF-8@euro" → "pt_BR", "pt"); English ends every list.
QStringList messageLanguagesFromEnvironment();

// "pt_BR.UTF-8" → {"pt_BR", "pt"}; "C" and "POSIX" → {"en"}.
QStringList languageFallbacks(const QString &localeName);

} // namespace quillora
