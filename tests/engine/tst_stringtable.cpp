/*
 * Scans the application's C++ sources for string look-ups and checks them against the real string
 * table. One regular expression turns each matching call into a key, an argument count and a
 * place. Two tests then ask the table whether the key exists and whether its text takes that many
 * arguments. The remaining tests start from the table itself and check key naming, and that
 * inserted text is left alone.
 */
#include "strings/LocalizedStrings.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace quillora;

// Every key the code looks up must be in the table, and every format must
// take exactly the arguments its callers pass.
class StringTableTest : public QObject
{
    Q_OBJECT

    struct KeyUse
    {
        QString key;
        int arguments; // 0 for localized(), else the arguments passed
        QString where;
    };

    static QList<KeyUse> keyUsesInSources()
    {
        // Only calls with a literal key in QStringLiteral match. Group 3 collects the further
        // arguments, each with its leading comma and at most one level of parentheses.
        static const QRegularExpression pattern(QStringLiteral(
            R"re(\b(localized|localizedFormat)\(\s*QStringLiteral\("([a-z0-9_]+)"\)((?:\s*,\s*[^,()]+(?:\([^()]*\))?)*)\s*\))re"));
        QList<KeyUse> uses;
        QDirIterator it(QStringLiteral(QUILLORA_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString source = QString::fromUtf8(file.readAll());
            auto matches = pattern.globalMatch(source);
            while (matches.hasNext()) {
                const auto match = matches.next();
                // Counts the commas in group 3: for `localizedFormat(QStringLiteral("k"), a, b)`
                // it holds ", a, b", which gives 2.
                const int arguments = match.captured(1) == QLatin1String("localized")
                                          ? 0
                                          : int(match.captured(3).count(QLatin1Char(','))) ;
                uses.append({match.captured(2), arguments, path.section(QLatin1Char('/'), -2)});
            }
        }
        return uses;
    }

    // Returns the highest placeholder number, not how many there are, because a translation may
    // reorder or repeat them: "%2 of %1" gives 2 and "%1, %1" gives 1.
    static int placeholderCount(const QString &text)
    {
        static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
        int highest = 0;
        auto matches = placeholder.globalMatch(text);
        while (matches.hasNext())
            highest = std::max(highest, matches.next().captured(1).toInt());
        return highest;
    }

private Q_SLOTS:
    void everyKeyUsedInTheCodeExists()
    {
        const QList<KeyUse> uses = keyUsesInSources();
        // Without this floor, a pattern that matches nothing would let the loops over the uses
        // pass without checking anything.
        QVERIFY2(uses.size() > 10, "the source scan found almost no look-ups; has the call syntax changed?");
        for (const KeyUse &use : uses)
            QVERIFY2(hasLocalizedString(use.key), qPrintable(use.key + QStringLiteral(" used in ") + use.where));
    }

    void formatsTakeTheArgumentsTheirCallersPass()
    {
        for (const KeyUse &use : keyUsesInSources()) {
            const QString text = localized(use.key);
            QVERIFY2(placeholderCount(text) == use.arguments,
                     qPrintable(QStringLiteral("%1 in %2: %3 argument(s) passed, text \"%4\"")
                                    .arg(use.key, use.where).arg(use.arguments).arg(text)));
        }
    }

    void tableFollowsNamingRules()
    {
        for (const QString &key : localizedKeys()) {
            const QString text = localized(key);
            QVERIFY2(!text.trimmed().isEmpty(), qPrintable(key));
            QVERIFY2(QRegularExpression(QStringLiteral("^[a-z0-9]+(_[a-z0-9]+)*$")).match(key).hasMatch(), qPrintable(key));
            // The transfer summary keys predate the "_format" naming rule.
            static const QStringList summaryFormats = {QStringLiteral("transfer_summary_sending"),
                                                       QStringLiteral("transfer_summary_receiving"),
                                                       QStringLiteral("transfer_summary_with_state")};
            const bool isFormat = key.endsWith(QLatin1String("_format")) || summaryFormats.contains(key);
            // Holds in both directions: a format key needs a placeholder, and a plain key must not
            // have one.
            QVERIFY2(isFormat == (placeholderCount(text) > 0), qPrintable(key + QStringLiteral(": ") + text));
        }
    }

    void formatArgumentsAreNotExpandedAgain()
    {
        // The name itself contains placeholders. Filling in the arguments one after another would
        // put the second one into the name's own %1, and the result would no longer contain the
        // name.
        const QString name = QStringLiteral("100%1 %2.txt");
        QVERIFY(localizedFormat(QStringLiteral("transfer_summary_with_state"), name, QStringLiteral("x")).contains(name));
        QVERIFY(localizedFormat(QStringLiteral("mac_notification_completed_format"), name).contains(name));
    }
};

QTEST_GUILESS_MAIN(StringTableTest)
#include "tst_stringtable.moc"
