#pragma once

#include <QString>
#include <QStringList>

namespace quillora {

// The languages to look texts up in, most wanted first, as gettext picks
// them: LANGUAGE (a colon-separated list) unless the locale is plain C,
// then LC_ALL, LC_MESSAGES, LANG. Each is followed by its fallbacks
// ("pt_BR.UTF-8@euro" → "pt_BR", "pt"); English ends every list.
QStringList messageLanguagesFromEnvironment();

// "de_AT.UTF-8" → {"de_AT", "de"}; "C" and "POSIX" → {"en"}. Chinese and
// Portuguese go to the catalogue of their script or norm: "zh_HK" →
// {"zh_HK", "zh_TW"}, "zh" → {"zh", "zh_CN"}, "pt_PT" → {"pt_PT", "pt",
// "pt_BR"}, "pt_BR" → {"pt_BR", "pt"}.
QStringList languageFallbacks(const QString &localeName);

} // namespace quillora
