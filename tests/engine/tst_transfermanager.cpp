/*
 * Exercises TransferManager against a real settings file and receive folder supplied by a fixture
 * that is rebuilt before each test. Tests typically seed the ini file, construct a manager from
 * the fixture's config, act on it, then compare its in-memory list with what the file holds. A
 * restart is played by constructing a second manager on the same fixture. History writes are
 * deferred to the event loop, so a test has to let events run, flush, or destroy the manager
 * before it looks at the store. Lists are newest first, which the index checks rely on.
 */
#include "EngineFixture.h"
#include "strings/LocalizedStrings.h"
#include "engine/TransferHistory.h"
#include "engine/TransferManager.h"

#include <QFile>
#include <QSettings>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace quillora;
using quillora::test::EngineFixture;

namespace {

// Builds a record that differs from its siblings by random id and name. The start time is the same
// for all, so expected list order comes from position and not from the date. Progress is 0.25 even
// for completed records: it is exact in binary and easy to recognise when a test checks that
// loading kept it.
TransferRecord makeRecord(const QString &name, TransferState state = TransferState::completed(),
                          const QString &groupId = {})
{
    TransferRecord record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.peerName = QStringLiteral("Peer");
    record.direction = TransferDirection::sending;
    record.progress = 0.25;
    record.state = state;
    record.startedAt = dateFromSecondsSinceReferenceDate(700000000);
    record.groupId = groupId;
    return record;
}

} // namespace

class TransferManagerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> fixture;

    // Reads the history as another reader of the ini file would see it. Because it runs pending
    // events first, calling it also lets a deferred write happen; the tests that expect no write
    // depend on that, since a write still in the queue would otherwise go unnoticed.
    QVariant storedHistory() const
    {
        // The engine writes its history from the event loop.
        QCoreApplication::processEvents();
        QSettings settings(fixture->settingsPath(), QSettings::IniFormat);
        return settings.value(TransferManager::historySettingsKey);
    }

    // Seeds the store with any variant, including ones the engine cannot decode. The local
    // QSettings writes its changes out when it is destroyed at the end of the function. Call this
    // before constructing the manager that should load the value.
    void storeHistory(const QVariant &value)
    {
        QSettings settings(fixture->settingsPath(), QSettings::IniFormat);
        settings.setValue(TransferManager::historySettingsKey, value);
    }

    // Seeds the store in the engine's own encoding. The encoder's result is dereferenced without a
    // check, so pass only records that can be encoded; a NaN progress, for example, cannot.
    void storeRecords(const QList<TransferRecord> &records) { storeHistory(*encodeTransferHistory(records)); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again for each data row, so rows do not
    // share settings or files. The new fixture is constructed before the assignment destroys the
    // previous one, so the two exist together for a moment.
    void init() { fixture = std::make_unique<EngineFixture>(); }

    // --- identity ---

    void formsServiceNameFromDisplayNameAndSuffix()
    {
        TransferManager manager(fixture->config(QStringLiteral("Studio")));
        QCOMPARE(manager.displayName(), QStringLiteral("Studio"));
        QCOMPARE(manager.localServiceSuffix().size(), 4);
        QCOMPARE(manager.localServiceName(), QStringLiteral("Studio-") + manager.localServiceSuffix());
        QCOMPARE(manager.connectionMessage(), localized(QStringLiteral("searching_nearby_devices")));
        QVERIFY(!manager.isRunning());
        QVERIFY(manager.lastError().isEmpty());
    }

    // The limit is 63 bytes of UTF-8, not characters. The suffix with its dash takes 5 bytes,
    // leaving 58 for the name, and at 2 bytes per letter at most 29 of the 40 letters fit. The
    // display name itself stays uncut.
    void shortensLongNamesToFitOneDnsLabel()
    {
        const QString longName = QString(40, QChar(0x00C4)); // 80 bytes of UTF-8
        // A fixed suffix lets the test know the exact ending and that chopping 5 characters leaves
        // just the shortened name.
        fixture->presetSuffix(QStringLiteral("3F2A"));
        TransferManager manager(fixture->config(longName));
        QCOMPARE(manager.displayName(), longName);
        QVERIFY(manager.localServiceName().toUtf8().size() <= 63);
        QVERIFY(manager.localServiceName().endsWith(QLatin1String("-3F2A")));
        // What remains must be a prefix of the full name, so a cut through the middle of a
        // two-byte letter would show up here as a replacement character.
        QVERIFY(longName.startsWith(manager.localServiceName().chopped(5)));
    }

    void keepsSuffixAcrossRestarts()
    {
        QString first;
        {
            TransferManager manager(fixture->config());
            // The first manager is destroyed before the second is constructed, so the suffix can
            // only reach it through the settings file.
            first = manager.localServiceSuffix();
        }
        TransferManager again(fixture->config());
        QCOMPARE(again.localServiceSuffix(), first);
    }

    void storedSuffixIsUsedOnlyWithFourCharacters_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("four lower-case letters") << QStringLiteral("abcd") << true;
        // Characters here are what a reader perceives, not UTF-16 units: a thumb with a skin tone,
        // a flag made of two code points, a family joined by zero-width joiners and an accented
        // letter count as four, though QString::size() is far larger.
        QTest::newRow("four emoji") << QStringLiteral("👍🏽🇩🇪👨‍👩‍👧é") << true;
        QTest::newRow("five characters") << QStringLiteral("ABCDE") << false;
        QTest::newRow("three characters") << QStringLiteral("ABC") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void storedSuffixIsUsedOnlyWithFourCharacters()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        {
            // The inner scope ends the QSettings object, and so writes the value out, before the
            // manager reads it.
            QSettings settings(fixture->settingsPath(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("QuilloraServiceSuffix"), stored);
        }
        TransferManager manager(fixture->config());
        if (kept) {
            QCOMPARE(manager.localServiceSuffix(), stored);
            return;
        }
        QCOMPARE(manager.localServiceSuffix().size(), 4);
        // A rejected suffix must be replaced in the store as well as in memory, or the name would
        // change at the next start. No events run in between, so this write is not deferred like
        // the history.
        QSettings settings(fixture->settingsPath(), QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("QuilloraServiceSuffix")).toString(), manager.localServiceSuffix());
    }

    // --- history loading ---

    void emptyStoreGivesEmptyList()
    {
        TransferManager manager(fixture->config());
        QVERIFY(manager.transfers().isEmpty());
    }

    void undecodableStoreGivesEmptyListAndStaysUntouched_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("bad JSON") << QVariant(QByteArray("[{"));
        // One record that fails to decode rejects the list as a whole; records are not skipped
        // singly.
        QTest::newRow("one bad record") << QVariant(QByteArray(R"([{"id":"nope"}])"));
        // The text is valid JSON for an empty list, but it is stored as a string. The history has
        // to be a byte array, so the type alone makes it undecodable.
        QTest::newRow("a string, not data") << QVariant(QStringLiteral("[]"));
    }

    void undecodableStoreGivesEmptyListAndStaysUntouched()
    {
        QFETCH(QVariant, stored);
        storeHistory(stored);
        {
            TransferManager manager(fixture->config());
            QVERIFY(manager.transfers().isEmpty());
        }
        // The manager is already destroyed here, so a write made on destruction would be caught
        // too. Leaving the value alone keeps data that this build cannot read.
        QCOMPARE(storedHistory(), stored);
    }

    void loadsAtMostFiftyNewestRecords()
    {
        QList<TransferRecord> records;
        for (int i = 0; i < 60; ++i)
            records.append(makeRecord(QStringLiteral("file%1").arg(i)));
        storeRecords(records);
        TransferManager manager(fixture->config());
        // Index 0 is the newest, so of file0 to file59 the list keeps file0 to file49 and drops
        // the last ten.
        QCOMPARE(manager.transfers(), records.mid(0, 50));
    }

    // A transfer cannot continue after a restart, so waiting and transferring records load as
    // failed with the interruption text. Progress is kept, and records that had already failed or
    // completed load unchanged, including the earlier failure reason.
    void unfinishedRecordsComeBackFailed()
    {
        const TransferRecord waiting = makeRecord(QStringLiteral("w"), TransferState::waiting());
        const TransferRecord running = makeRecord(QStringLiteral("t"), TransferState::transferring());
        const TransferRecord failed = makeRecord(QStringLiteral("f"), TransferState::failed(QStringLiteral("old reason")));
        const TransferRecord done = makeRecord(QStringLiteral("c"));
        storeRecords({waiting, running, failed, done});
        // Taken before the manager exists, so the final comparison shows that the state change at
        // load stays in memory until something else causes a write.
        const QVariant before = storedHistory();

        TransferManager manager(fixture->config());
        const QString interrupted = localized(QStringLiteral("app_exit_transfer_incomplete"));
        QCOMPARE(manager.transfers().size(), 4);
        QCOMPARE(manager.transfers().at(0).state, TransferState::failed(interrupted));
        QCOMPARE(manager.transfers().at(0).progress, 0.25);
        QCOMPARE(manager.transfers().at(1).state, TransferState::failed(interrupted));
        QCOMPARE(manager.transfers().at(2), failed);
        QCOMPARE(manager.transfers().at(3), done);
        QCOMPARE(storedHistory(), before); // nothing written at load
    }

    // The bookmark is carried as opaque bytes: loading, adding another record and writing the list
    // again must not lose it. The added record goes to the front, so the bookmarked one is at
    // index 1 after reloading.
    void keepsStoredBookmarkThroughRewrite()
    {
        TransferRecord record = makeRecord(QStringLiteral("a"));
        record.locationBookmark = QByteArray("opaque bookmark bytes");
        storeRecords({record});
        TransferManager manager(fixture->config());
        manager.addTransferRecord(makeRecord(QStringLiteral("b")));
        QCoreApplication::processEvents(); // the history is written from the event loop
        TransferManager reloaded(fixture->config());
        QCOMPARE(reloaded.transfers().at(1).locationBookmark, record.locationBookmark);
    }

    // --- add, update, remove, save ---

    void addingToFullListDropsOldest()
    {
        QList<TransferRecord> records;
        for (int i = 0; i < 50; ++i)
            records.append(makeRecord(QStringLiteral("file%1").arg(i)));
        storeRecords(records);
        TransferManager manager(fixture->config());
        // Attached after construction, so only the change made by the add is counted. Adding and
        // dropping the oldest together must give a single signal.
        QSignalSpy changed(&manager, &TransferManager::transfersChanged);
        const TransferRecord newest = makeRecord(QStringLiteral("newest"));
        manager.addTransferRecord(newest);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.transfers().size(), 50);
        QCOMPARE(manager.transfers().first(), newest);
        // The list was full with indexes 0 to 49. The new record pushes file49 out, which leaves
        // file48 last.
        QCOMPARE(manager.transfers().last(), records.at(48));
        QCOMPARE(*decodeTransferHistory(storedHistory().toByteArray()), manager.transfers());
    }

    void updateChangesOnlyTheMatchingRecordAndDoesNotWrite()
    {
        TransferManager manager(fixture->config());
        const TransferRecord first = makeRecord(QStringLiteral("a"), TransferState::waiting());
        const TransferRecord second = makeRecord(QStringLiteral("b"), TransferState::waiting());
        manager.addTransferRecord(first);
        manager.addTransferRecord(second);
        // Reading the store runs the pending write from the two adds, so a difference found later
        // can only come from the update.
        const QVariant written = storedHistory();

        const QUrl location = QUrl::fromLocalFile(QStringLiteral("/tmp/a"));
        // The first record sits at index 1 because the second was added in front of it.
        manager.updateTransferRecord(first.id, 1, TransferState::completed(), location, QStringLiteral("text/plain"));
        QCOMPARE(manager.transfers().at(1).progress, 1.0);
        QCOMPARE(manager.transfers().at(1).state, TransferState::completed());
        QCOMPARE(manager.transfers().at(1).locationURL, location);
        QCOMPARE(manager.transfers().at(1).locationMimeType, QStringLiteral("text/plain"));
        QCOMPARE(manager.transfers().at(0), second);
        // Progress updates do not write by themselves. A caller that needs the new state on disk
        // has to save, or rely on a later write.
        QCOMPARE(storedHistory(), written);

        manager.updateTransferRecord(first.id, 0.5, TransferState::transferring());
        QCOMPARE(manager.transfers().at(1).locationURL, location); // kept without a new location
        // An id that is not in the list is ignored: no record is added and the others stay as they
        // are.
        manager.updateTransferRecord(QUuid::createUuid(), 0, TransferState::failed(QStringLiteral("x")));
        QCOMPARE(manager.transfers().at(0), second);
    }

    // Parts that share a group id are removed together, whichever part is named. The unrelated
    // record is added between the two parts, so removal has to match by group and not by
    // neighbouring position.
    void removingOnePartRemovesItsGroup()
    {
        TransferManager manager(fixture->config());
        const TransferRecord photo = makeRecord(QStringLiteral("photo"), TransferState::completed(), QStringLiteral("G"));
        const TransferRecord single = makeRecord(QStringLiteral("single"));
        const TransferRecord video = makeRecord(QStringLiteral("video"), TransferState::completed(), QStringLiteral("G"));
        manager.addTransferRecord(photo);
        manager.addTransferRecord(single);
        manager.addTransferRecord(video);
        manager.removeTransfer(photo.id);
        QCOMPARE(manager.transfers(), QList<TransferRecord>{single});
        QCOMPARE(*decodeTransferHistory(storedHistory().toByteArray()), QList<TransferRecord>{single});
    }

    // Removal saves even when nothing matched. The record was stored as waiting, and reading it
    // back as failed proves that a write took place.
    void removingUnknownIdStillWrites()
    {
        const TransferRecord record = makeRecord(QStringLiteral("a"), TransferState::waiting());
        storeRecords({record});
        TransferManager manager(fixture->config());
        manager.removeTransfer(QUuid::createUuid());
        QCOMPARE(manager.transfers().size(), 1);
        // The write stores the list as loaded, with the restart failure applied.
        QCOMPARE(decodeTransferHistory(storedHistory().toByteArray())->first().state.kind, TransferStateKind::failed);
    }

    void savingUnencodableListRemovesStore()
    {
        TransferManager manager(fixture->config());
        TransferRecord record = makeRecord(QStringLiteral("a"), TransferState::transferring());
        manager.addTransferRecord(record);
        // Confirms that a stored value exists first; otherwise the final check would pass without
        // anything having been removed.
        QVERIFY(storedHistory().isValid());
        // JSON has no NaN, so this makes the list impossible to encode. The update does not save,
        // which is why an explicit save follows.
        manager.updateTransferRecord(record.id, std::numeric_limits<double>::quiet_NaN(), TransferState::transferring());
        manager.saveTransferHistory();
        // Writes are spaced out in time, and the add has just caused one, so a plain save could
        // still be waiting when the store is read.
        manager.flushTransferHistory(); // sooner than the spacing of history writes
        QVERIFY(!storedHistory().isValid());
    }

    // No events run between the add and the end of the scope, so the record must reach the store
    // by the time the manager is destroyed, even if its deferred write never got a turn.
    void historySurvivesRestart()
    {
        const TransferRecord record = makeRecord(QStringLiteral("kept"));
        {
            TransferManager manager(fixture->config());
            manager.addTransferRecord(record);
        }
        TransferManager again(fixture->config());
        QCOMPARE(again.transfers(), QList<TransferRecord>{record});
    }

    // --- received files ---

    void createsReceiveFolderAndListsItSortedCaseInsensitively()
    {
        // Constructing a manager is enough to create the folder; it need not be started.
        TransferManager empty(fixture->config());
        QVERIFY(QFileInfo(fixture->receiveFolder()).isDir());
        QVERIFY(empty.receivedFiles().isEmpty());

        for (const char *name : {"b.txt", "A.txt", "c.txt", ".hidden"}) {
            QFile file(fixture->receiveFolder() + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A new manager is constructed once the files exist, so its list comes from the folder
        // contents found at that point. The dot file must be left out.
        TransferManager manager(fixture->config());
        QStringList names;
        for (const ReceivedFile &file : manager.receivedFiles()) {
            names.append(file.name);
            QCOMPARE(file.url, QUrl::fromLocalFile(fixture->receiveFolder() + QLatin1Char('/') + file.name));
            QVERIFY(file.receivedAt.isValid());
        }
        QCOMPARE(names, (QStringList{"A.txt", "b.txt", "c.txt"}));
    }

    void addedReceivedFileGoesFirst()
    {
        QFile existing(fixture->receiveFolder() + QStringLiteral("/old.txt"));
        // No manager has created the folder yet, and QFile::open does not create missing
        // directories.
        QDir().mkpath(fixture->receiveFolder());
        QVERIFY(existing.open(QIODevice::WriteOnly));
        TransferManager manager(fixture->config());
        // The added URL lies outside the receive folder and the test creates no such file, so the
        // entry is taken as given. It goes to the front instead of into the sorted order.
        manager.addReceivedFile(QStringLiteral("new.txt"), QUrl::fromLocalFile(QStringLiteral("/x/new.txt")));
        QCOMPARE(manager.receivedFiles().size(), 2);
        QCOMPARE(manager.receivedFiles().first().name, QStringLiteral("new.txt"));
    }

    // --- opening a record's file ---

    void openingReportsUnavailableLocations_data()
    {
        QTest::addColumn<QUrl>("location");
        QTest::addColumn<QByteArray>("bookmark");
        QTest::newRow("no location") << QUrl() << QByteArray();
        QTest::newRow("deleted file") << QUrl::fromLocalFile(QStringLiteral("/nonexistent/quillora/file")) << QByteArray();
        // A bookmark without a URL is not resolved here, so it counts as unavailable just like a
        // record with no location.
        QTest::newRow("bookmark only") << QUrl() << QByteArray("bookmark");
    }

    void openingReportsUnavailableLocations()
    {
        QFETCH(QUrl, location);
        QFETCH(QByteArray, bookmark);
        TransferManager manager(fixture->config());
        TransferRecord record = makeRecord(QStringLiteral("a"));
        record.locationURL = location;
        record.locationBookmark = bookmark;
        manager.openTransferLocation(record);
        // This error is set before the call returns, without the event loop, and the opener is
        // never reached. Contrast failedOpenIsReportedAfterTheAction, where the error arrives
        // later.
        QCOMPARE(manager.lastError(), localized(QStringLiteral("file_location_unavailable")));
        QVERIFY(fixture->openedUrls.isEmpty());
    }

    void openingExistingFileUsesDefaultApplication()
    {
        TransferManager manager(fixture->config());
        const QString path = fixture->home.filePath(QStringLiteral("doc.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        TransferRecord record = makeRecord(QStringLiteral("doc.txt"));
        record.locationURL = QUrl::fromLocalFile(path);
        manager.openTransferLocation(record);
        QCOMPARE(fixture->openedUrls, QList<QUrl>{record.locationURL});
        QVERIFY(manager.lastError().isEmpty());
    }

    // xdg-open returns at once with its verdict; a non-zero exit means no
    // application took the URL.
    void xdgOpenExitStatusDecides_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("opened");
        QTest::newRow("opened") << QStringLiteral("exit 0") << true;
        QTest::newRow("no application") << QStringLiteral("exit 3") << false;
        QTest::newRow("action failed") << QStringLiteral("exit 4") << false;
    }

    void xdgOpenExitStatusDecides()
    {
        QFETCH(QString, script);
        QFETCH(bool, opened);
        const QString bin = fixture->home.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile tool(bin + QStringLiteral("/xdg-open"));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\n" + script.toUtf8() + "\n");
        // Closing flushes the script to disk. It must also happen before the script is run,
        // because Linux refuses to execute a file that is still open for writing.
        tool.close();
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + path);
        std::optional<bool> answer;
        openUrlWithXdgOpen(QUrl::fromLocalFile(bin), [&](bool result) { answer = result; });
        // The verdict arrives through the callback once the process has ended, so the test runs
        // the event loop until the optional is filled. Holding no value is different from holding
        // false.
        QTRY_VERIFY(answer.has_value());
        // Restored ahead of QCOMPARE, which returns from the function on a mismatch and would skip
        // this line.
        qputenv("PATH", path);
        QCOMPARE(*answer, opened);
    }

    void failedOpenIsReportedAfterTheAction()
    {
        fixture->openSucceeds = false;
        TransferManager manager(fixture->config());
        TransferRecord record = makeRecord(QStringLiteral("web"));
        // A URL that is not a local file is handed to the opener without the missing-file error
        // seen above.
        record.locationURL = QUrl(QStringLiteral("https://example.invalid/a"));
        manager.openTransferLocation(record);
        // The opener's answer comes back through the event loop, so the error is still empty right
        // after the call and appears only while QTRY_COMPARE runs events.
        QVERIFY(manager.lastError().isEmpty());
        QTRY_COMPARE(manager.lastError(), localized(QStringLiteral("no_app_to_open_file")));
    }
};

// Provides a QCoreApplication without a GUI, which is enough for the event loop these tests need.
// The moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TransferManagerTest)
#include "tst_transfermanager.moc"
