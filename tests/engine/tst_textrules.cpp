/*
 * Checks the two text rules with data tables: how many characters a user sees in a text, and
 * whether a text is blank. Each _data method supplies rows to the test of the same name, which
 * runs once per row and compares one call with the expected value.
 */
#include "engine/TextRules.h"

#include <QTest>

using namespace quillora;

class TextRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countsUserPerceivedCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("ascii") << QStringLiteral("3F2A") << qsizetype(4);
        QTest::newRow("combining mark") << QStringLiteral("e\u0301") << qsizetype(1);
        // Three emoji held together by zero-width joiners, 8 UTF-16 units in all, still count as
        // one, so QString::size() cannot serve here.
        QTest::newRow("family emoji") << QStringLiteral("👨‍👩‍👧") << qsizetype(1);
        QTest::newRow("flag") << QStringLiteral("🇩🇪") << qsizetype(1);
        // The skin tone modifier belongs to the thumb before it, so only the x adds a second
        // character.
        QTest::newRow("skin tone") << QStringLiteral("👍🏽x") << qsizetype(2);
        QTest::newRow("CR LF is one") << QStringLiteral("a\r\nb") << qsizetype(3);
        QTest::newRow("empty") << QString() << qsizetype(0);
    }

    void countsUserPerceivedCharacters()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QCOMPARE(characterCount(text), count);
    }

    void tellsBlankTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("blank");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("spaces, tab, line breaks") << QStringLiteral(" \t\n\r\u000B\u000C") << true;
        QTest::newRow("next line U+0085") << QStringLiteral("\u0085") << true;
        QTest::newRow("no-break and ideographic spaces") << QStringLiteral("\u00A0\u3000") << true;
        QTest::newRow("line and paragraph separators") << QStringLiteral("\u2028\u2029") << true;
        QTest::newRow("a letter among blanks") << QStringLiteral("  a  ") << false;
        // U+200B is a format character in Unicode, not a space, so a text made of it alone is not
        // blank.
        QTest::newRow("zero-width space is not a separator") << QStringLiteral("\u200B") << false;
        QTest::newRow("emoji") << QStringLiteral("🙂") << false;
    }

    void tellsBlankTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, blank);
        QCOMPARE(isBlankText(text), blank);
    }
};

QTEST_GUILESS_MAIN(TextRulesTest)
#include "tst_textrules.moc"
