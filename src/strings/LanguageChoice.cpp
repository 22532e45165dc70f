#include "strings/LanguageChoice.h"

#include <QByteArray>

namespace quillora {
namespace {

QString environment(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name)).trimmed();
}

bool isPlainC(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX");
}

QStringList appendedOnce(QStringList chain, const QStringList &more)
{
    for (const QString &language : more) {
        if (!chain.contains(language))
            chain.append(language);
    }
    return chain;
}

} // namespace

QStringList languageFallbacks(const QString &localeName)
{
    // Drop the encoding and the modifier: "sr_RS.UTF-8@latin" → "sr_RS".
    QString name = localeName.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    name.replace(QLatin1Char('-'), QLatin1Char('_')); // "pt-BR" as browsers write it
    if (isPlainC(name))
        return {QStringLiteral("en")};
    QStringList chain{name};
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    const QStringList parts = name.split(QLatin1Char('_')).mid(1);
    // Chinese is written in one of two scripts: Traditional in Taiwan, Hong
    // Kong and Macao, Simplified elsewhere. A reader of one is never shown
    // the other, and plain "zh" means Simplified (as CLDR's likely subtags say).
    if (language == QLatin1String("zh")) {
        const bool traditional = parts.contains(QLatin1String("Hant")) || parts.contains(QLatin1String("TW"))
                                 || parts.contains(QLatin1String("HK")) || parts.contains(QLatin1String("MO"));
        const QStringList next = traditional ? QStringList{QStringLiteral("zh_TW")}
                                             : QStringList{QStringLiteral("zh"), QStringLiteral("zh_CN")};
        return appendedOnce(chain, next);
    }
    // Portuguese: Brazil's for Brazil and for plain "pt" (CLDR's likely
    // subtags again), Portugal's for every other region; a text Portugal's
    // catalogue lacks is better read in Brazil's than in English.
    if (language == QLatin1String("pt")) {
        const bool brazil = parts.isEmpty() || parts.contains(QLatin1String("BR"));
        const QStringList next = brazil ? QStringList{QStringLiteral("pt"), QStringLiteral("pt_BR")}
                                        : QStringList{QStringLiteral("pt_PT"), QStringLiteral("pt"), QStringLiteral("pt_BR")};
        return appendedOnce(chain, next);
    }
    if (language != name)
        chain.append(language);
    return chain;
}

QStringList messageLanguagesFromEnvironment()
{
    QString locale;
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment(variable);
        if (!locale.isEmpty())
            break;
    }
    QStringList wanted;
    // gettext ignores LANGUAGE in the C locale, so a program started with
    // LC_ALL=C speaks English whatever the desktop's preference.
    if (!isPlainC(locale.section(QLatin1Char('.'), 0, 0)) || locale.startsWith(QLatin1String("C.")))
        wanted = environment("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    wanted.append(locale);
    QStringList chain;
    for (const QString &entry : std::as_const(wanted)) {
        for (const QString &language : languageFallbacks(entry)) {
            if (!chain.contains(language))
                chain.append(language);
        }
    }
    if (!chain.contains(QLatin1String("en")))
        chain.append(QStringLiteral("en"));
    return chain;
}

} // namespace quillora
