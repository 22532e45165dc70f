/*
 * Maps a language code to the rule that picks which of its plural forms fits a whole number. A
 * rule states the same choice three ways, as category names, as a gettext expression and as a
 * function returning an index into the categories, so the three have to change together. The table
 * is built on the first lookup and is read-only from then on. A lookup tries the full code, then
 * its part before the underscore, and ends at the English rule.
 */
#include "strings/PluralRules.h"

#include <QHash>

namespace quillora {
namespace {

// Both ends belong to the range: with 2 and 4, the values 2, 3 and 4 pass.
bool inRange(qint64 value, qint64 low, qint64 high)
{
    return value >= low && value <= high;
}

// A million, two millions… take their own form in the Romance languages
// ("1 000 000 de fichiers").
bool wholeMillions(qint64 n)
{
    // Zero divides evenly as well, so it is excluded by hand; otherwise Spanish would give 0 the
    // "many" form instead of "other".
    return n != 0 && n % 1'000'000 == 0;
}

// Held as a static of its own because it is both a table entry and the fallback that pluralRule
// returns by reference.
const PluralRule &oneOther()
{
    static const PluralRule rule{{QStringLiteral("one"), QStringLiteral("other")},
                                 QStringLiteral("nplurals=2; plural=(n != 1);"),
                                 [](qint64 n) { return n == 1 ? 0 : 1; }};
    return rule;
}

const QHash<QString, PluralRule> &rules()
{
    static const QHash<QString, PluralRule> table = [] {
        QHash<QString, PluralRule> t;
        const PluralRule onlyOther{{QStringLiteral("other")}, QStringLiteral("nplurals=1; plural=0;"),
                                   [](qint64) { return 0; }};
        // 1 gives form 0, 2 000 000 gives 1, and both 0 and 1 500 000 give 2.
        const PluralRule romance{
            {QStringLiteral("one"), QStringLiteral("many"), QStringLiteral("other")},
            QStringLiteral("nplurals=3; plural=(n == 1 ? 0 : n != 0 && n % 1000000 == 0 ? 1 : 2);"),
            [](qint64 n) { return n == 1 ? 0 : wholeMillions(n) ? 1 : 2; }};
        // French and Portuguese count zero with one ("0 fichier").
        const PluralRule romanceZeroIsOne{
            {QStringLiteral("one"), QStringLiteral("many"), QStringLiteral("other")},
            QStringLiteral("nplurals=3; plural=(n == 0 || n == 1 ? 0 : n % 1000000 == 0 ? 1 : 2);"),
            [](qint64 n) { return n <= 1 ? 0 : wholeMillions(n) ? 1 : 2; }};
        const PluralRule eastSlavic{
            {QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many")},
            QStringLiteral("nplurals=3; plural=(n % 10 == 1 && n % 100 != 11 ? 0 : n % 10 >= 2 && n % 10 <= 4 && "
                           "(n % 100 < 12 || n % 100 > 14) ? 1 : 2);"),
            [](qint64 n) {
                // 21 and 101 take the first form; 11 and 111 end in 1 too but fall through to
                // "many".
                if (n % 10 == 1 && n % 100 != 11)
                    return 0;
                // 22 gives "few", while 12 is held back by its last two digits and gives "many",
                // as 5 does.
                return inRange(n % 10, 2, 4) && !inRange(n % 100, 12, 14) ? 1 : 2;
            }};
        const PluralRule polish{
            {QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many")},
            QStringLiteral("nplurals=3; plural=(n == 1 ? 0 : n % 10 >= 2 && n % 10 <= 4 && "
                           "(n % 100 < 12 || n % 100 > 14) ? 1 : 2);"),
            [](qint64 n) {
                // Only 1 itself is "one" here: 21, which is "one" in the East Slavic rule, gives
                // "many".
                if (n == 1)
                    return 0;
                return inRange(n % 10, 2, 4) && !inRange(n % 100, 12, 14) ? 1 : 2;
            }};
        const PluralRule arabic{
            {QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("few"),
             QStringLiteral("many"), QStringLiteral("other")},
            QStringLiteral("nplurals=6; plural=(n == 0 ? 0 : n == 1 ? 1 : n == 2 ? 2 : n % 100 >= 3 && n % 100 <= 10 ? 3 "
                           ": n % 100 >= 11 ? 4 : 5);"),
            [](qint64 n) {
                // The first three categories stand in the order zero, one, two, so the count is
                // its own index.
                if (n <= 2)
                    return int(n);
                if (inRange(n % 100, 3, 10))
                    return 3;
                // The last two digits decide: 111 leaves 11 and gives "many", while 100, 101 and
                // 102 leave 0 to 2 and give "other".
                return n % 100 >= 11 ? 4 : 5;
            }};
        const PluralRule hebrew{{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("other")},
                                QStringLiteral("nplurals=3; plural=(n == 1 ? 0 : n == 2 ? 1 : 2);"),
                                [](qint64 n) { return n == 1 ? 0 : n == 2 ? 1 : 2; }};
        for (const char *language : {"en", "de"})
            t.insert(QLatin1String(language), oneOther());
        for (const char *language : {"es", "it"})
            t.insert(QLatin1String(language), romance);
        for (const char *language : {"fr", "pt"})
            t.insert(QLatin1String(language), romanceZeroIsOne);
        for (const char *language : {"ru", "uk"})
            t.insert(QLatin1String(language), eastSlavic);
        for (const char *language : {"zh", "ja"})
            t.insert(QLatin1String(language), onlyOther);
        // Portugal's Portuguese counts zero as Spanish does ("0 ficheiros").
        t.insert(QStringLiteral("pt_PT"), romance);
        t.insert(QStringLiteral("pl"), polish);
        t.insert(QStringLiteral("ar"), arabic);
        t.insert(QStringLiteral("he"), hebrew);
        return t;
    }();
    return table;
}

} // namespace

const PluralRule &pluralRule(const QString &language)
{
    const auto &table = rules();
    // A region shares its language's rule (Brazil's Portuguese is "pt"'s),
    // unless it has one of its own.
    if (const auto exact = table.find(language); exact != table.end())
        return *exact;
    const auto it = table.find(language.section(QLatin1Char('_'), 0, 0));
    // Both branches are const references to static objects, so the caller gets a reference that
    // stays valid and no copy is made.
    return it == table.end() ? oneOther() : *it;
}

} // namespace quillora
