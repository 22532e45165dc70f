// Looking texts up: which language the environment picks, the plural form a
// count gets, the fallbacks to English, bidi isolation of embedded names,
// and the PO reader's handling of faulty files.
#include "strings/LanguageChoice.h"
#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"
#include "strings/MessageLanguage.h"
#include "strings/PluralRules.h"
#include "strings/PoCatalogue.h"
#include "strings/PseudoLanguage.h"

#include <QTest>

using namespace quillora;

namespace {

// U+2068 opens a stretch whose direction comes from its first strong letter, and U+2069 closes it.
// Both are invisible, so they are built from their numbers here instead of being typed into the
// expected texts.
const QChar firstStrongIsolate(0x2068);
const QChar popDirectionalIsolate(0x2069);

// Sets the locale variables for one case and puts them back after it.
class Environment
{
public:
    // Clears the four variables before setting those in values, so the locale of the machine that
    // runs the tests can't leak into a case. A variable that values doesn't list stays unset for
    // the life of the object.
    explicit Environment(const QList<std::pair<const char *, QString>> &values)
    {
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            // qgetenv returns an empty array both for an unset variable and for an empty one, so
            // whether it was set is saved beside the value.
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        for (const auto &[name, value] : values)
            qputenv(name, value.toUtf8());
    }
    // Runs at the end of the scope, also when a failed QCOMPARE returns early from the test, so
    // one failing row can't change the environment of the next.
    ~Environment()
    {
        for (const Saved &saved : std::as_const(m_saved)) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved
    {
        // Not a copy: it points at the string literals in the constructor's loop, which live as
        // long as the program.
        const char *name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the slot it is named after. The chosen languages outlive a test, so
// tests set them first and cleanup() resets them.
class LocalizedStringsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Called by Qt Test after each row and each test, passed or failed. Tests that set no
    // language, such as argumentsGoInOnce(), expect the English this leaves behind.
    void cleanup() { setMessageLanguages({QStringLiteral("en")}); }

    void languageFromEnvironment_data()
    {
        // An empty string in one of the first four columns means the variable is left unset, not
        // set to nothing. The chain is the expected result, from first choice to last, and ends in
        // English.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("lcAll");
        QTest::addColumn<QString>("lcMessages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("nothing set") << "" << "" << "" << "" << QStringList{"en"};
        QTest::newRow("LANG") << "" << "" << "" << "de_DE.UTF-8" << QStringList{"de_DE", "de", "en"};
        QTest::newRow("region falls back to language")
            << "" << "" << "" << "pt_BR.UTF-8" << QStringList{"pt_BR", "pt", "en"};
        QTest::newRow("LC_MESSAGES before LANG") << "" << "" << "fr_FR.UTF-8" << "de_DE.UTF-8"
                                                 << QStringList{"fr_FR", "fr", "en"};
        QTest::newRow("LC_ALL before both") << "" << "ja_JP.UTF-8" << "fr_FR.UTF-8" << "de_DE.UTF-8"
                                            << QStringList{"ja_JP", "ja", "en"};
        // LANGUAGE holds a colon-separated list. Its entries go before what LANG gives, so uk and
        // ru come first, then de_DE and de, then English.
        QTest::newRow("LANGUAGE list first") << "uk:ru" << "" << "" << "de_DE.UTF-8"
                                             << QStringList{"uk", "ru", "de_DE", "de", "en"};
        // The codeset after the dot and the modifier after the @ both go, which leaves sr_RS and
        // then sr.
        QTest::newRow("modifier dropped") << "" << "" << "" << "sr_RS.UTF-8@latin" << QStringList{"sr_RS", "sr", "en"};
        // As gettext: LANGUAGE is not used in the C locale, so LC_ALL=C gives English.
        QTest::newRow("C locale ignores LANGUAGE") << "de" << "C" << "" << "" << QStringList{"en"};
        // Unlike plain C, C.UTF-8 lets LANGUAGE count, but adds no language of its own: the chain
        // is de and then English. Later rows use it to test LANGUAGE alone.
        QTest::newRow("C.UTF-8 keeps LANGUAGE") << "de" << "" << "" << "C.UTF-8" << QStringList{"de", "en"};
        // Chinese goes by script: Traditional in Taiwan, Hong Kong and Macao,
        // and never falls back to Simplified; plain "zh" is Simplified.
        QTest::newRow("Taiwan") << "" << "" << "" << "zh_TW.UTF-8" << QStringList{"zh_TW", "en"};
        QTest::newRow("Hong Kong reads Traditional") << "" << "" << "" << "zh_HK.UTF-8"
                                                     << QStringList{"zh_HK", "zh_TW", "en"};
        // The hyphen of the tag becomes an underscore, and the script leads to zh_TW without
        // passing through plain zh.
        QTest::newRow("script tag") << "zh-Hant" << "" << "" << "C.UTF-8" << QStringList{"zh_Hant", "zh_TW", "en"};
        QTest::newRow("China") << "" << "" << "" << "zh_CN.UTF-8" << QStringList{"zh_CN", "zh", "en"};
        QTest::newRow("plain zh reads Simplified") << "zh" << "" << "" << "C.UTF-8" << QStringList{"zh", "zh_CN", "en"};
        // Portuguese: Brazil's for Brazil and plain "pt", Portugal's elsewhere,
        // with Brazil's for what Portugal's lacks.
        QTest::newRow("Portugal") << "" << "" << "" << "pt_PT.UTF-8" << QStringList{"pt_PT", "pt", "pt_BR", "en"};
        // A region without a rule of its own still tries its exact name first: pt_AO, then
        // Portugal's pt_PT, and Brazil's pt_BR last before English.
        QTest::newRow("Angola reads Portugal's") << "" << "" << "" << "pt_AO.UTF-8"
                                                 << QStringList{"pt_AO", "pt_PT", "pt", "pt_BR", "en"};
        QTest::newRow("plain pt reads Brazil's") << "pt" << "" << "" << "C.UTF-8" << QStringList{"pt", "pt_BR", "en"};
    }
    void languageFromEnvironment()
    {
        QFETCH(QString, language);
        QFETCH(QString, lcAll);
        QFETCH(QString, lcMessages);
        QFETCH(QString, lang);
        QFETCH(QStringList, chain);
        QList<std::pair<const char *, QString>> values;
        if (!language.isEmpty())
            values.append({"LANGUAGE", language});
        if (!lcAll.isEmpty())
            values.append({"LC_ALL", lcAll});
        if (!lcMessages.isEmpty())
            values.append({"LC_MESSAGES", lcMessages});
        if (!lang.isEmpty())
            values.append({"LANG", lang});
        // This has to be a named object: an unnamed one would be destroyed at the end of this line
        // and put the old variables back before the comparison reads them.
        const Environment environment(values);
        QCOMPARE(messageLanguagesFromEnvironment(), chain);
    }

    void pluralCategories_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("category");
        // The counts sit where rules change. Polish 21 is "many" but Russian 21 is "one"; Russian
        // 111 is "many" because it ends in 11; Arabic 102 is "other" although 2 is "two", while
        // 103 is "few" like 3. French, Spanish and Portugal's Portuguese have a "many" for whole
        // millions.
        const struct
        {
            const char *language;
            qint64 count;
            const char *category;
        } rows[] = {
            {"en", 0, "other"}, {"en", 1, "one"}, {"en", 2, "other"},
            {"de", 1, "one"}, {"de", 21, "other"},
            {"fr", 0, "one"}, {"fr", 1, "one"}, {"fr", 2, "other"}, {"fr", 1'000'000, "many"},
            {"es", 0, "other"}, {"es", 1, "one"}, {"es", 2'000'000, "many"},
            {"pt_BR", 0, "one"}, {"pt_BR", 2, "other"},
            {"pt_PT", 0, "other"}, {"pt_PT", 1, "one"}, {"pt_PT", 1'000'000, "many"},
            {"pl", 1, "one"}, {"pl", 2, "few"}, {"pl", 5, "many"}, {"pl", 12, "many"}, {"pl", 21, "many"}, {"pl", 22, "few"},
            {"ru", 1, "one"}, {"ru", 11, "many"}, {"ru", 21, "one"}, {"ru", 22, "few"}, {"ru", 14, "many"}, {"ru", 111, "many"},
            {"uk", 101, "one"}, {"uk", 3, "few"}, {"uk", 0, "many"},
            {"ar", 0, "zero"}, {"ar", 1, "one"}, {"ar", 2, "two"}, {"ar", 3, "few"}, {"ar", 10, "few"},
            {"ar", 11, "many"}, {"ar", 99, "many"}, {"ar", 100, "other"}, {"ar", 102, "other"}, {"ar", 103, "few"},
            {"he", 1, "one"}, {"he", 2, "two"}, {"he", 3, "other"}, {"he", 20, "other"},
            {"ja", 1, "other"}, {"zh_CN", 2, "other"},
        };
        // Names the row after its language and count, as in "ru 21", so a failure shows which pair
        // went wrong.
        for (const auto &row : rows)
            QTest::addRow("%s %lld", row.language, qlonglong(row.count))
                << QString::fromLatin1(row.language) << row.count << QString::fromLatin1(row.category);
    }
    void pluralCategories()
    {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(QString, category);
        const PluralRule &rule = pluralRule(language);
        // formFor() gives the index of a form and categories names it. value() returns an empty
        // string for an index out of range, so a wrong index fails the comparison instead of
        // stopping the program.
        QCOMPARE(rule.categories.value(rule.formFor(count)), category);
    }

    void countedTextsTakeTheirLanguagesForm_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // The count is wrapped in qint64 because Qt Test requires the type of a value to match its
        // column exactly, and a bare 1 is an int.
        QTest::newRow("en 1") << "en" << qint64(1) << "1 file is waiting for your answer";
        QTest::newRow("en 3") << "en" << qint64(3) << "3 files are waiting for your answer";
        QTest::newRow("ru 21") << "ru" << qint64(21) << "21 файл ждёт вашего ответа";
        QTest::newRow("ru 3") << "ru" << qint64(3) << "3 файла ждут вашего ответа";
        QTest::newRow("ru 11") << "ru" << qint64(11) << "11 файлов ждут вашего ответа";
        // Arabic has a form for exactly two that says the number in words, so the expected text
        // holds no digit.
        QTest::newRow("ar 2 without a number") << "ar" << qint64(2) << "ملفان ينتظران ردك";
        QTest::newRow("ja") << "ja" << qint64(4) << "4 個のファイルが応答を待っています";
    }
    void countedTextsTakeTheirLanguagesForm()
    {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(QString, text);
        setMessageLanguages({language});
        // Checked before the text, so that a language that isn't shipped shows up as a wrong
        // language rather than as an unexpected English sentence.
        QCOMPARE(messageLanguage(), language);
        QCOMPARE(localizedFormat(QStringLiteral("desktop_offers_waiting_format"), count), text);
    }

    // Callers that ask for the "_one" and "_other_format" keys of a counted
    // text still get its forms.
    void countedTextsAnswerToTheirOldKeys()
    {
        QCOMPARE(localized(QStringLiteral("desktop_connected_devices_one")), QStringLiteral("Connected to 1 device"));
        // The number comes in as finished text, not as a count, so the plural form can't be chosen
        // from it; the "_other_format" ending of the key decides.
        QCOMPARE(localizedFormat(QStringLiteral("desktop_connected_devices_other_format"), QStringLiteral("4")),
                 QStringLiteral("Connected to 4 devices"));
    }

    void fallsBackToEnglish_data()
    {
        // The first column is what is asked for, the second the one language that should be chosen
        // from it. A language without a catalogue, such as ko here, is passed over.
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("language");
        QTest::newRow("region of a shipped language") << QStringList{"de_AT"} << "de";
        QTest::newRow("exact region") << QStringList{"pt_BR"} << "pt_BR";
        QTest::newRow("next in the list") << QStringList{"ko", "fr"} << "fr";
        // English counts as a language that is present, so the search stops there and French,
        // though shipped, isn't reached.
        QTest::newRow("English before a later choice") << QStringList{"ko", "en", "fr"} << "en";
        QTest::newRow("nothing shipped") << QStringList{"ko"} << "en";
        QTest::newRow("Portugal") << QStringList{"pt_PT"} << "pt_PT";
        QTest::newRow("Mozambique") << QStringList{"pt_MZ"} << "pt_PT";
        QTest::newRow("plain pt") << QStringList{"pt"} << "pt_BR";
        QTest::newRow("Taiwan") << QStringList{"zh_TW"} << "zh_TW";
        // The rules for close languages hold here too, not just for the environment: zh_MO arrives
        // at zh_TW, as pt_MZ arrives at pt_PT.
        QTest::newRow("Macao") << QStringList{"zh_MO"} << "zh_TW";
        QTest::newRow("plain zh") << QStringList{"zh"} << "zh_CN";
    }
    void fallsBackToEnglish()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, language);
        setMessageLanguages(languages);
        QCOMPARE(messageLanguage(), language);
        // English must match word for word. For other languages it is enough that the text isn't
        // the English one, so a translator may reword it without breaking this test.
        if (language == QLatin1String("en"))
            QCOMPARE(localized(QStringLiteral("desktop_settings")), QStringLiteral("Settings"));
        else
            QVERIFY(localized(QStringLiteral("desktop_settings")) != QStringLiteral("Settings"));
    }

    // Readers of Traditional Chinese and of Portugal's Portuguese get texts
    // of their own, not their neighbour's.
    void closeLanguagesHaveTextsOfTheirOwn_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("neighbour");
        QTest::addColumn<QString>("key");
        QTest::newRow("Traditional Chinese") << "zh_HK" << "zh_CN" << "desktop_show_files";
        QTest::newRow("Portugal's Portuguese") << "pt_PT" << "pt_BR" << "desktop_show_files";
    }
    void closeLanguagesHaveTextsOfTheirOwn()
    {
        QFETCH(QString, language);
        QFETCH(QString, neighbour);
        QFETCH(QString, key);
        setMessageLanguages({neighbour});
        // Kept before the switch, because the same key gives another text once the languages are
        // set again.
        const QString neighbours = localized(key);
        setMessageLanguages({language});
        const QString own = localized(key);
        // Differing from the neighbour isn't enough, since a fallback to English would differ too;
        // the second condition rules that out.
        QVERIFY2(own != neighbours && own != QStringLiteral("Show files"), qPrintable(own));
    }

    // Items named one after another are joined as the language writes lists.
    void listsUseTheLanguagesSeparator_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("joined");
        QTest::newRow("English") << "en" << "Pixel, connected";
        QTest::newRow("Chinese") << "zh_CN" << "Pixel、connected";
        // Arabic has its own comma, and each Latin item is wrapped in isolates so that it keeps
        // its own direction within the right-to-left list.
        QTest::newRow("Arabic") << "ar" << "\u2068Pixel\u2069، \u2068connected\u2069";
    }
    void listsUseTheLanguagesSeparator()
    {
        QFETCH(QString, language);
        QFETCH(QString, joined);
        setMessageLanguages({language});
        QCOMPARE(localizedList({QStringLiteral("Pixel"), QStringLiteral("connected")}), joined);
    }

    void embeddedNamesAreIsolated_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        // True where the name runs against the direction of the message: Hebrew letters in an
        // English text, or Latin letters in an Arabic or Hebrew one.
        QTest::addColumn<bool>("isolated");
        QTest::newRow("English, Latin name") << "en" << "photo.jpg" << false;
        QTest::newRow("English, Hebrew name") << "en" << "תמונה.jpg" << true;
        QTest::newRow("Arabic, Latin name") << "ar" << "photo.jpg" << true;
        QTest::newRow("Hebrew, Latin name") << "he" << "Pixel 8" << true;
        QTest::newRow("German, Latin name") << "de" << "Pixel 8" << false;
    }
    void embeddedNamesAreIsolated()
    {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(bool, isolated);
        setMessageLanguages({language});
        const QString text = localizedFormat(QStringLiteral("desktop_send_files_to_format"), name);
        const QString expectedName = isolated ? firstStrongIsolate + name + popDirectionalIsolate : name;
        // The sentence around the name differs by language, so just the part with the name is
        // looked for.
        QVERIFY2(text.contains(expectedName), qPrintable(text));
        QCOMPARE(messagesRightToLeft(), language == QLatin1String("ar") || language == QLatin1String("he"));
    }

    // A %-sequence in an argument is never expanded, and a translation may
    // put the placeholders in another order.
    void argumentsGoInOnce()
    {
        // The first argument looks like a placeholder itself. Filling "%1: %2" one argument at a
        // time would give "%2: %2" and then "x: x"; the right result keeps the "%2" as it was
        // passed.
        QCOMPARE(localizedFormat(QStringLiteral("dnssd_error_detail_format"), QStringLiteral("%2"), QStringLiteral("x")),
                 QStringLiteral("%2: x"));
    }

    void pseudoLanguageIsLongerAndKeepsPlaceholders()
    {
        setMessageLanguages({QString(pseudoLanguage)});
        // Has to match the English of the key looked up below, since the length is measured
        // against it.
        const QString english = QStringLiteral("Send files to %1");
        const QString pseudo = localized(QStringLiteral("desktop_send_files_to_format"));
        QVERIFY(pseudo.startsWith(QLatin1Char('[')) && pseudo.endsWith(QLatin1Char(']')));
        // At least 1.4 times the English, in whole numbers: 16 characters times 14 is 224, and
        // divided by 10 that gives 22. Multiplying first matters, as 14 / 10 alone would be 1.
        QVERIFY2(pseudo.size() >= english.size() * 14 / 10, qPrintable(pseudo));
        QVERIFY(pseudo.contains(QLatin1String("%1")));
        QVERIFY(!pseudo.contains(QLatin1String("Send")));
    }

    void poReader_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unclosed quote") << QByteArray("msgctxt \"k\"\nmsgid \"a\"\nmsgstr \"b\n") << "line 3";
        // The entry starts at msgstr[1] with no msgstr[0] before it, and the error names the line
        // of that form.
        QTest::newRow("forms out of order")
            << QByteArray("msgctxt \"k\"\nmsgid \"a\"\nmsgid_plural \"as\"\nmsgstr[1] \"b\"\n") << "line 4";
        QTest::newRow("no key") << QByteArray("msgid \"a\"\nmsgstr \"b\"\n") << "line 3";
        QTest::newRow("unknown keyword") << QByteArray("msgctxt \"k\"\nmsgfoo \"a\"\n") << "line 2";
        // Expects just the word "line", so the test leaves open which of the two entries gets the
        // blame.
        QTest::newRow("same key twice")
            << QByteArray("msgctxt \"k\"\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgctxt \"k\"\nmsgid \"a\"\nmsgstr \"c\"\n") << "line";
    }
    void poReader()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const PoCatalogue po = parsePoCatalogue(text);
        // Compares the start alone, which leaves the wording after the line number free. A file
        // read without an error fails here as well, since an empty string doesn't start with
        // "line".
        QVERIFY2(po.error.startsWith(error), qPrintable(po.error));
    }

    void poReaderReadsWhatToolsWrite()
    {
        // Four kinds of entry in one file: the header, which has an empty msgid and needs no key,
        // a fuzzy entry, one with its English split over several lines, and one commented out with
        // #~.
        const PoCatalogue po = parsePoCatalogue(
            "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n"
            "#, fuzzy\nmsgctxt \"a\"\nmsgid \"Old\"\nmsgstr \"Alt\"\n\n"
            "msgctxt \"b\"\nmsgid \"\"\n\"Two \"\n\"lines\"\nmsgstr \"Zwei \\\"Zeilen\\\"\\n\"\n\n"
            "#~ msgctxt \"c\"\n#~ msgid \"Gone\"\n#~ msgstr \"Weg\"\n");
        QVERIFY2(po.error.isEmpty(), qPrintable(po.error));
        QCOMPARE(po.header.value(QStringLiteral("Language")), QStringLiteral("de"));
        QVERIFY(po.entries.value(QStringLiteral("a")).fuzzy);
        QCOMPARE(po.entries.value(QStringLiteral("b")).english, QStringLiteral("Two lines"));
        // The escaped quotes and the escaped line break come out as the characters they stand for,
        // and a text without a count has a list of one form.
        QCOMPARE(po.entries.value(QStringLiteral("b")).forms, QStringList{QStringLiteral("Zwei \"Zeilen\"\n")});
        // The fuzzy mark belongs to the entry right after it and must not carry over from "a" to
        // "b".
        QVERIFY(!po.entries.value(QStringLiteral("b")).fuzzy);
        QVERIFY(!po.entries.contains(QStringLiteral("c")));
    }
};

// Supplies main() with a QCoreApplication, so the tests need no display. The .moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(LocalizedStringsTest)
#include "tst_localizedstrings.moc"
