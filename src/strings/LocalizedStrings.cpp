#include "strings/LocalizedStrings.h"
#include "strings/LocalizedArguments.h"
#include "strings/MessageLanguage.h"

#include "strings/LanguageChoice.h"
#include "strings/PluralRules.h"
#include "strings/PoCatalogue.h"
#include "strings/PseudoLanguage.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace quillora {
namespace {

struct Text
{
    QStringList forms;                 // one, or one per category of rule
    const PluralRule *rule = nullptr;  // set for a text with a count
};

struct Catalogue
{
    QString language = QStringLiteral("en");
    bool rightToLeft = false;
    QHash<QString, Text> texts;
};

QHash<QString, Text> loadEnglish()
{
    QFile file(QStringLiteral(":/quillora/strings/en.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    const PluralRule &english = pluralRule(QStringLiteral("en"));
    QHash<QString, Text> texts;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isObject()) {
            // {"one": "…", "other": "…"}
            const QJsonObject forms = it.value().toObject();
            Text text{{}, &english};
            for (const QString &category : english.categories)
                text.forms.append(forms.value(category).toString());
            texts.insert(it.key(), text);
        } else {
            texts.insert(it.key(), Text{{it.value().toString()}, nullptr});
        }
    }
    return texts;
}

// A translation replaces the English text of each key it translates in the
// shape English has (a text with a count keeps its forms); a retired key,
// an unconfirmed (fuzzy) text or one of the wrong shape is left out.
void mergeTranslation(QHash<QString, Text> &texts, const PoCatalogue &po, const PluralRule &rule)
{
    for (auto it = po.entries.begin(); it != po.entries.end(); ++it) {
        const auto english = texts.find(it.key());
        const PoEntry &entry = it.value();
        if (english == texts.end() || entry.fuzzy)
            continue;
        const bool counted = english->rule != nullptr;
        if (counted && entry.forms.size() == rule.categories.size() && !entry.forms.contains(QString()))
            *english = Text{entry.forms, &rule};
        else if (!counted && entry.forms.size() == 1 && !entry.forms.first().isEmpty())
            *english = Text{entry.forms, nullptr};
    }
}

// Callers written before counts had their own forms ask for "<base>_one"
// and "<base>_other_format" of "<base>_format" (a count and nothing more).
void addCountAliases(QHash<QString, Text> &texts)
{
    const QHash<QString, Text> snapshot = texts;
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        const bool countOnly = !it->forms.join(QString()).contains(QLatin1String("%2"));
        if (!it->rule || !countOnly || !it.key().endsWith(QLatin1String("_format")))
            continue;
        const QString base = it.key().chopped(7);
        const QString one = it->forms.value(it->rule->formFor(1)).replace(QLatin1String("%1"), QLocale().toString(1));
        texts.insert(base + QStringLiteral("_one"), Text{{one}, nullptr});
        texts.insert(base + QStringLiteral("_other_format"), Text{{it->forms.last()}, nullptr});
    }
}

Catalogue *buildCatalogue(const QStringList &languages)
{
    auto *catalogue = new Catalogue;
    catalogue->texts = loadEnglish();
    // The wanted languages that ship, up to English: a text the first one
    // lacks is taken from the next (Portugal's Portuguese from Brazil's), as
    // gettext does with a LANGUAGE list.
    QStringList shipped;
    for (const QString &language : languages) {
        if (language == pseudoLanguage) {
            if (!shipped.isEmpty())
                break;
            for (Text &text : catalogue->texts) {
                for (QString &form : text.forms)
                    form = pseudoTranslation(form);
            }
            catalogue->language = language;
            break;
        }
        if (language == QLatin1String("en") || language.startsWith(QLatin1String("en_")))
            break;
        if (QFile::exists(QStringLiteral(":/quillora/strings/po/%1.po").arg(language)))
            shipped.append(language);
    }
    for (auto language = shipped.crbegin(); language != shipped.crend(); ++language) {
        QFile file(QStringLiteral(":/quillora/strings/po/%1.po").arg(*language));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        mergeTranslation(catalogue->texts, parsePoCatalogue(file.readAll()), pluralRule(*language));
    }
    if (!shipped.isEmpty()) {
        catalogue->language = shipped.first();
        catalogue->rightToLeft = QLocale(shipped.first()).textDirection() == Qt::RightToLeft;
    }
    addCountAliases(catalogue->texts);
    return catalogue;
}

// Built once, on first use. A catalogue chosen anew replaces it; the old
// one stays, as another thread may still be reading it.
std::atomic<const Catalogue *> current{nullptr};

const Catalogue &catalogue()
{
    const Catalogue *existing = current.load(std::memory_order_acquire);
    if (existing)
        return *existing;
    static const Catalogue *const fromEnvironment = buildCatalogue(messageLanguagesFromEnvironment());
    const Catalogue *expected = nullptr;
    current.compare_exchange_strong(expected, fromEnvironment, std::memory_order_acq_rel);
    return *current.load(std::memory_order_acquire);
}

bool holdsRightToLeftLetters(const QString &text)
{
    for (const QChar c : text) {
        const QChar::Direction direction = c.direction();
        if (direction == QChar::DirR || direction == QChar::DirAL)
            return true;
    }
    return false;
}

// Puts each argument in its placeholder (%1 → first) in one pass, so a
// %-sequence inside an argument is never expanded. A placeholder without
// an argument stays; an argument without a placeholder is left out (a
// form for exactly one thing need not write the count).
QString substitute(const QString &pattern, const QStringList &arguments)
{
    QString out;
    out.reserve(pattern.size() + 32);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('%') && i + 1 < pattern.size()) {
            const int index = pattern.at(i + 1).digitValue();
            if (index >= 1 && index <= arguments.size()) {
                out += arguments.at(index - 1);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Whether the environment asks for no localization of numbers: the C (or
// POSIX) locale, which Qt's system locale otherwise writes as US English.
bool numbersInPlainCLocale()
{
    static const bool plain = [] {
        QByteArray name;
        for (const char *variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
            name = qgetenv(variable);
            if (!name.isEmpty())
                break;
        }
        name = name.split('.').first();
        return name.isEmpty() || name == "C" || name == "POSIX";
    }();
    return plain;
}

// A count as the user's locale writes numbers ("1,995", "1.995", "١٬٩٩٥");
// the C locale writes plain digits.
QString countText(qint64 count)
{
    QLocale locale;
    if (locale == QLocale::system() && numbersInPlainCLocale())
        return QString::number(count);
    return locale.toString(count);
}

} // namespace

QString localized(const QString &key)
{
    const Catalogue &table = catalogue();
    const auto it = table.texts.constFind(key);
    if (it == table.texts.cend())
        return key;
    // A text with a count asked for without one: the form for "many".
    return it->forms.last();
}

QString localizedFormat(const QString &key, const QString &argument)
{
    return substitute(localized(key), {isolatedText(argument)});
}

QString localizedFormat(const QString &key, qint64 argument)
{
    return localizedCountFormat(key, argument, {});
}

QString localizedCountFormat(const QString &key, qint64 count, const QStringList &arguments)
{
    return localizedCountFormat(key, count, arguments, countText(count));
}

QString localizedCountFormat(const QString &key, qint64 count, const QStringList &arguments, const QLocale &numbers)
{
    return localizedCountFormat(key, count, arguments, numbers.toString(count));
}

QString localizedCountFormat(const QString &key, qint64 count, const QStringList &arguments, const QString &written)
{
    const Catalogue &table = catalogue();
    const auto it = table.texts.constFind(key);
    if (it == table.texts.cend())
        return key;
    const QString &pattern = it->rule ? it->forms.value(it->rule->formFor(count < 0 ? -count : count))
                                      : it->forms.first();
    QStringList all{written};
    for (const QString &argument : arguments)
        all.append(isolatedText(argument));
    return substitute(pattern, all);
}

QString localizedFormatList(const QString &key, const QStringList &arguments)
{
    QStringList isolated;
    for (const QString &argument : arguments)
        isolated.append(isolatedText(argument));
    return substitute(localized(key), isolated);
}

QString localizedList(const QStringList &items)
{
    QStringList isolated;
    for (const QString &item : items)
        isolated.append(isolatedText(item));
    return isolated.join(localized(QStringLiteral("list_separator")));
}

QString localizedFormat(const QString &key, const QString &first, const QString &second)
{
    return substitute(localized(key), {isolatedText(first), isolatedText(second)});
}

bool hasLocalizedString(const QString &key)
{
    return catalogue().texts.contains(key);
}

QStringList localizedKeys()
{
    return catalogue().texts.keys();
}

bool isCountedText(const QString &key)
{
    const Catalogue &table = catalogue();
    const auto it = table.texts.constFind(key);
    return it != table.texts.cend() && it->rule != nullptr;
}

QString messageLanguage()
{
    return catalogue().language;
}

bool messagesRightToLeft()
{
    return catalogue().rightToLeft;
}

QString isolatedText(const QString &text)
{
    if (text.isEmpty() || !(messagesRightToLeft() || holdsRightToLeftLetters(text)))
        return text;
    return QChar(0x2068) + text + QChar(0x2069);
}

void setMessageLanguages(const QStringList &languages)
{
    QStringList chain;
    for (const QString &language : languages) {
        for (const QString &fallback : languageFallbacks(language)) {
            if (!chain.contains(fallback))
                chain.append(fallback);
        }
    }
    // Every catalogue chosen stays reachable (another thread may still be
    // reading the one it replaces), so none is ever a leak.
    static std::mutex retiredLock;
    static std::vector<std::unique_ptr<const Catalogue>> retired;
    const Catalogue *chosen = buildCatalogue(chain);
    {
        const std::lock_guard<std::mutex> lock(retiredLock);
        retired.emplace_back(chosen);
    }
    current.store(chosen, std::memory_order_release);
}

} // namespace quillora
