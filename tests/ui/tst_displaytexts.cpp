/*
 * Checks the texts the panel shows for devices, offers, transfers and counts, and two small
 * decisions beside them: how a copy button is titled and whether a transfer can be opened. The
 * functions under test are called directly with values built by the test helpers, so no engine,
 * view model or window takes part. Expected texts are partly written out in English and partly
 * looked up by key; the sizes follow the default locale set before the first test.
 */
#include "ui/DisplayTexts.h"
#include "FakeEngine.h"
#include "strings/LocalizedStrings.h"

#include <QLocale>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

class DisplayTextsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. Sizes are formatted by the default locale, so without this the
    // results would follow the machine's language and number format.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void peerStateLabels_data()
    {
        QTest::addColumn<PeerConnectionState>("state");
        QTest::addColumn<QString>("key");
        QTest::newRow("discovered") << PeerConnectionState::discovered << "peer_state_discovered";
        QTest::newRow("connecting") << PeerConnectionState::connecting << "peer_state_connecting";
        QTest::newRow("connected") << PeerConnectionState::connected << "peer_state_connected";
    }
    void peerStateLabels()
    {
        QFETCH(PeerConnectionState, state);
        QFETCH(QString, key);
        // Asked first because a missing key could otherwise go unnoticed, if both sides of the
        // comparison below came back with the same replacement for it.
        QVERIFY(hasLocalizedString(key));
        QCOMPARE(peerStateLabel(state), localized(key));
    }

    void transferSummaries_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<QString>("summary");
        QTest::newRow("sending waiting") << TransferDirection::sending << TransferState::waiting() << "To Pixel · Waiting";
        QTest::newRow("sending transferring")
            << TransferDirection::sending << TransferState::transferring() << "To Pixel · Transferring";
        QTest::newRow("receiving completed")
            << TransferDirection::receiving << TransferState::completed() << "From Pixel · Completed";
        // A failure says why, and says so when no reason came.
        QTest::newRow("receiving failed") << TransferDirection::receiving << TransferState::failed(QStringLiteral("disk full"))
                                          << "From Pixel · Failed: disk full";
        // The reason is a single blank, not an empty string: a text of nothing but blanks counts
        // as no reason as well.
        QTest::newRow("sending failed without reason") << TransferDirection::sending << TransferState::failed(QStringLiteral(" "))
                                                       << "To Pixel · Failed: no reason was given";
    }
    void transferSummaries()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(TransferState, state);
        QFETCH(QString, summary);
        // The record is made without a device name, so "Pixel" in the expected texts is the
        // helper's default. Changing that default changes every row.
        QCOMPARE(transferSummary(record(QStringLiteral("a.txt"), direction, state)), summary);
    }

    void peerSuppliedTextsStayAsTheyAre_data()
    {
        QTest::addColumn<QString>("peerName");
        // A name with place markers would be altered if it were put into a text that is then
        // filled in once more. The other row holds markup and an entity, which must be neither
        // interpreted nor escaped at this point.
        QTest::newRow("format sequence") << "Mal %1 %2";
        QTest::newRow("markup") << "<b>Bold</b> &amp;";
    }
    void peerSuppliedTextsStayAsTheyAre()
    {
        QFETCH(QString, peerName);
        const TransferRecord r = record(QStringLiteral("x"), TransferDirection::receiving, TransferState::completed(), peerName);
        // A single arg() call inserts the name without looking into it again, so the expected text
        // keeps "Mal %1 %2" as it is.
        QCOMPARE(transferSummary(r), QStringLiteral("From %1 · Completed").arg(peerName));
        QVERIFY(offerDetail(offer(QStringLiteral("o"), QStringLiteral("f"), 1, peerName)).startsWith(peerName + QStringLiteral(" · ")));
    }

    void offerDetails_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("bytes") << qint64(512);
        QTest::newRow("megabytes") << qint64(5'400'000);
    }
    void offerDetails()
    {
        QFETCH(qint64, size);
        const QString detail = offerDetail(offer(QStringLiteral("1"), QStringLiteral("a.jpg"), size, QStringLiteral("Pixel")));
        // Rows with 0, 512 and 5,400,000 bytes show that an empty file gets a size as well and
        // that the unit is the locale's choice.
        QCOMPARE(detail, QStringLiteral("Pixel · ") + QLocale().formattedDataSize(size));
        // "Pixel" and a blank fill positions 0 to 5, so the separator is at 6. Comparing its code
        // point, the middle dot, would catch a source file read in the wrong encoding.
        QCOMPARE(detail.at(6), QChar(0x00B7));
    }

    void countedTexts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        // Zero takes the plural form in English; 1 is the one count here with the singular.
        QTest::newRow("none") << qint64(0) << "Connected to 0 devices";
        QTest::newRow("one") << qint64(1) << "Connected to 1 device";
        QTest::newRow("two") << qint64(2) << "Connected to 2 devices";
        QTest::newRow("many") << qint64(30) << "Connected to 30 devices";
    }
    void countedTexts()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        // The key is given without its ending: countedText picks the form that suits the count.
        QCOMPARE(countedText(QStringLiteral("desktop_connected_devices"), count), text);
    }

    void everyCountedTextHasBothForms()
    {
        for (const QString &key : localizedKeys()) {
            // A key that ends in "_one" needs a partner in which these four characters are
            // replaced by "_other_format". Without it, counts other than one would have no text to
            // show.
            if (key.endsWith(QLatin1String("_one")))
                QVERIFY2(hasLocalizedString(key.chopped(4) + QStringLiteral("_other_format")), qPrintable(key));
        }
    }

    void copyTitles()
    {
        const IncomingTextMessage message{QStringLiteral("m1"), QStringLiteral("hi"), QStringLiteral("Pixel")};
        // The second argument is the id of the message copied last. With none, or with another
        // message's id, the button offers to copy; only the message's own id turns it into the
        // confirmation.
        QCOMPARE(copyButtonTitle(message, std::nullopt), localized(QStringLiteral("copy")));
        QCOMPARE(copyButtonTitle(message, QStringLiteral("m2")), localized(QStringLiteral("copy")));
        QCOMPARE(copyButtonTitle(message, QStringLiteral("m1")), localized(QStringLiteral("mac_copied")));
    }

    void openableLocations_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("bookmark");
        QTest::addColumn<QString>("asset");
        QTest::addColumn<bool>("openable");
        // Any one of the three kinds of location is enough, and only a record with none of them
        // cannot be opened. Each row therefore fills at most one.
        QTest::newRow("nothing") << QUrl() << QByteArray() << QString() << false;
        QTest::newRow("url") << QUrl::fromLocalFile(QStringLiteral("/tmp/a")) << QByteArray() << QString() << true;
        QTest::newRow("bookmark") << QUrl() << QByteArray("bm") << QString() << true;
        QTest::newRow("photo asset") << QUrl() << QByteArray() << QStringLiteral("asset-1") << true;
    }
    void openableLocations()
    {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, bookmark);
        QFETCH(QString, asset);
        QFETCH(bool, openable);
        // Completed in every row, so the result depends on the location alone.
        TransferRecord r = record(QStringLiteral("a"), TransferDirection::receiving, TransferState::completed());
        r.locationURL = url;
        r.locationBookmark = bookmark;
        r.photoAssetIdentifier = asset;
        QCOMPARE(hasOpenableLocation(r), openable);
    }
};

QTEST_GUILESS_MAIN(DisplayTextsTest)
#include "tst_displaytexts.moc"
