// Every shipped translation, checked against the English table: it parses,
// translates every key of today's English, keeps each placeholder, and has
// the plural forms its language needs. A failure names the language and the
// keys, and says what to run.
#include "strings/LocalizedStrings.h"
#include "strings/PluralRules.h"
#include "strings/PoCatalogue.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace quillora;

namespace {

// The counted flag tells which fields hold text: single when it is false, one and other when it is
// true. The fields not in use stay empty, and everyLanguage() picks by the flag.
struct EnglishText
{
    QString single;           // a text without a count
    QString one, other;       // a text with a count
    bool counted = false;
};

// Reads the English built into the program. A resource that can't be opened or parsed gives an
// empty table, so a caller must check for that, or a loop over it would pass without testing
// anything.
QHash<QString, EnglishText> englishTable()
{
    QFile file(QStringLiteral(":/quillora/strings/en.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    QHash<QString, EnglishText> table;
    for (auto it = object.begin(); it != object.end(); ++it) {
        EnglishText text;
        // An object such as {"one": …, "other": …} marks a text with a count; a plain string is a
        // text without one.
        if (it.value().isObject()) {
            text.counted = true;
            text.one = it.value().toObject().value(QLatin1String("one")).toString();
            text.other = it.value().toObject().value(QLatin1String("other")).toString();
        } else {
            text.single = it.value().toString();
        }
        table.insert(it.key(), text);
    }
    return table;
}

// Returns a set, so a translation may change the order of the placeholders or repeat one and still
// compare equal to the English.
QSet<QString> placeholders(const QString &text)
{
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    QSet<QString> found;
    for (const QRegularExpressionMatch &match : placeholder.globalMatch(text))
        found.insert(match.captured());
    return found;
}

QString sortedList(QStringList keys)
{
    // The keys come from a hash, whose order can change from run to run; sorting keeps the failure
    // message the same.
    keys.sort();
    return keys.join(QStringLiteral(", "));
}

// A plural category that only one count falls in ("one" in German, "two" in
// Arabic) may write the number out ("ملفان") instead of %1.
bool categoryIsOneNumber(const PluralRule &rule, int form)
{
    int numbers = 0;
    // Counts how many numbers from 0 to 1000 fall in the form. German "one" has just 1 and
    // qualifies; Russian "one" also has 21 and 31 and doesn't. French "many" starts at a million,
    // so it finds none and must keep its %1.
    for (qint64 n = 0; n <= 1000; ++n)
        numbers += rule.formFor(n) == form ? 1 : 0;
    return numbers == 1;
}

} // namespace

class TranslationsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyLanguage_data()
    {
        QTest::addColumn<QString>("language");
        const QStringList files = QDir(QStringLiteral(":/quillora/strings/po")).entryList({QStringLiteral("*.po")});
        // Without files there would be no rows to test, so a build that left the translations out
        // has to fail here.
        QVERIFY2(files.size() >= 12, "the translations are not built into the string table");
        // Cuts off the ".po", so "pt_BR.po" gives the language pt_BR.
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << file.chopped(3);
    }
    // Sorts the faulty keys into lists by kind of fault before it fails, so one run names all keys
    // with the same fault. The continue statements put a key in the first list that fits.
    void everyLanguage()
    {
        QFETCH(QString, language);
        QFile file(QStringLiteral(":/quillora/strings/po/%1.po").arg(language));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const PoCatalogue po = parsePoCatalogue(file.readAll());
        QVERIFY2(po.error.isEmpty(), qPrintable(language + QStringLiteral(".po does not parse: ") + po.error));
        QCOMPARE(po.header.value(QStringLiteral("Language")), language);

        const PluralRule &rule = pluralRule(language);
        // The header must equal the rule's text exactly. Plural formulas can contain % signs, so
        // the message passes its arguments to arg() together, which doesn't expand placeholders
        // inside them.
        QVERIFY2(po.header.value(QStringLiteral("Plural-Forms")) == rule.gettextHeader,
                 qPrintable(QStringLiteral("%1.po: the header should say \"Plural-Forms: %2\" (forms: %3)")
                                .arg(language, rule.gettextHeader, rule.categories.join(QLatin1Char(' ')))));

        const QHash<QString, EnglishText> english = englishTable();
        QVERIFY(!english.isEmpty());
        QStringList missing, untranslated, outdated, stale, wrongPlaceholders, wrongForms;
        for (auto it = english.begin(); it != english.end(); ++it) {
            const auto entry = po.entries.constFind(it.key());
            if (entry == po.entries.cend()) {
                missing.append(it.key());
                continue;
            }
            // A null QString equals an empty one, so a single empty plural form is enough to count
            // the whole entry as untranslated.
            if (entry->fuzzy || entry->forms.contains(QString())) {
                untranslated.append(it.key());
                continue;
            }
            const EnglishText &source = it.value();
            // The entry carries the English it was translated from. If that differs from today's,
            // the translation may no longer fit. Without a count the plural must be empty.
            if (entry->english != (source.counted ? source.one : source.single)
                || entry->englishPlural != (source.counted ? source.other : QString())) {
                outdated.append(it.key());
                continue;
            }
            if (!source.counted) {
                if (entry->forms.size() != 1)
                    wrongForms.append(it.key());
                else if (placeholders(entry->forms.first()) != placeholders(source.single))
                    wrongPlaceholders.append(it.key());
                continue;
            }
            // Must come before the loop below, which uses the index of a form to look up its
            // category.
            if (entry->forms.size() != rule.categories.size()) {
                wrongForms.append(it.key());
                continue;
            }
            // Taken from "other" because the English "one" may write out its number and lack the
            // %1.
            const QSet<QString> needed = placeholders(source.other);
            for (int form = 0; form < entry->forms.size(); ++form) {
                QSet<QString> has = placeholders(entry->forms.at(form));
                // Adds %1 whether the form has it or not, so Arabic "two" without a digit goes
                // from an empty set to {%1} and passes. A missing %2 is still found.
                if (categoryIsOneNumber(rule, form))
                    has.insert(QStringLiteral("%1"));
                if (has != needed) {
                    wrongPlaceholders.append(it.key() + QLatin1Char('[') + rule.categories.at(form) + QLatin1Char(']'));
                    break;
                }
            }
        }
        // The other direction: keys that the catalogue has and the English table lacks.
        for (auto it = po.entries.begin(); it != po.entries.end(); ++it) {
            if (!english.contains(it.key()))
                stale.append(it.key());
        }

        const QString update = QStringLiteral("; run scripts/update-translations.py, then translate in %1.po").arg(language);
        // A failed QVERIFY2 ends the row, so the kinds of fault show up one at a time, with
        // missing keys first.
        QVERIFY2(missing.isEmpty(), qPrintable(language + QStringLiteral(" lacks ") + sortedList(missing) + update));
        QVERIFY2(untranslated.isEmpty(),
                 qPrintable(language + QStringLiteral(" has no confirmed translation of ") + sortedList(untranslated)
                            + QStringLiteral(" (empty or marked fuzzy in %1.po)").arg(language)));
        QVERIFY2(outdated.isEmpty(), qPrintable(language + QStringLiteral(": the English of ") + sortedList(outdated)
                                                + QStringLiteral(" changed") + update));
        QVERIFY2(stale.isEmpty(), qPrintable(language + QStringLiteral(" still has ") + sortedList(stale)
                                             + QStringLiteral(", which English no longer has") + update));
        QVERIFY2(wrongForms.isEmpty(), qPrintable(language + QStringLiteral(": wrong number of forms in ")
                                                  + sortedList(wrongForms)));
        QVERIFY2(wrongPlaceholders.isEmpty(),
                 qPrintable(language + QStringLiteral(": placeholders (%1, %2…) differ from English in ")
                            + sortedList(wrongPlaceholders)));
    }

    // Each language the release names ships.
    void theNamedLanguagesShip()
    {
        const QStringList files = QDir(QStringLiteral(":/quillora/strings/po")).entryList({QStringLiteral("*.po")});
        // everyLanguage() makes its rows from the files it finds, so a lost file would just mean
        // one row fewer. This list notices it, and the message is the code of the absent language.
        for (const char *language :
             {"de", "fr", "es", "pt_BR", "pt_PT", "it", "pl", "ru", "uk", "zh_CN", "zh_TW", "ja", "ar", "he"})
            QVERIFY2(files.contains(QLatin1String(language) + QStringLiteral(".po")), language);
    }
};

QTEST_GUILESS_MAIN(TranslationsTest)
#include "tst_translations.moc"
