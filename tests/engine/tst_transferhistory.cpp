/*
 * Pins down the stored JSON form of the transfer list, byte for byte when writing and strictly
 * when reading. A complete record in memory and one in JSON are the starting points, and tests
 * vary one or a few fields of them. Encoding gives no result for numbers JSON cannot express, and
 * decoding gives none as soon as one record is malformed. The encoder object that reuses earlier
 * output is compared with a fresh encoding after each successful change.
 */
#include "engine/TransferHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace quillora;

namespace {

// Fills only the required fields, so the optional ones stay out of the output. The id and date are
// fixed because the expected bytes in the tests contain them.
TransferRecord minimalRecord()
{
    TransferRecord record;
    record.id = QUuid::fromString(QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    record.name = QStringLiteral("photo.jpg");
    record.peerName = QStringLiteral("Studio");
    record.direction = TransferDirection::receiving;
    record.progress = 1;
    record.state = TransferState::completed();
    record.startedAt = dateFromSecondsSinceReferenceDate(787654321.5);
    return record;
}

QByteArray validRecordJson()
{
    // The quarter second is exact both in a double and in whole milliseconds, so the decoded date
    // can be compared without a tolerance.
    return R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","name":"a.txt","peerName":"Studio",)"
           R"("direction":"sending","progress":0.5,"state":{"value":"waiting"},"startedAt":787654321.25})";
}

// Replaces (or with a null QJsonValue::Undefined removes) one key of the valid record.
QByteArray recordWith(const QString &key, const QJsonValue &value)
{
    // The result is an array with this one record, as the decoder expects. QJsonObject sorts its
    // keys, so the text no longer has the order of validRecordJson().
    QJsonObject object = QJsonDocument::fromJson(validRecordJson()).object();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
}

} // namespace

class TransferHistoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Ids are written by hand (they go into every message and report):
    // the same text as Qt's, upper case, and read back the same.
    // The list is written again after every change; records unchanged
    // since the last write are reused, and the bytes stay those of a
    // fresh encoding through additions, changes, removals and a failure.
    void rewritingAChangingListGivesAFreshEncoding()
    {
        // One encoder lives through the whole test, since reuse can only go wrong between
        // successive calls on the same object.
        TransferHistoryEncoder encoder;
        QList<TransferRecord> records;
        // Also false when either side refuses to encode, so each use demands success as well as
        // equal bytes.
        const auto matches = [&] {
            const auto fresh = encodeTransferHistory(records);
            const auto reused = encoder.encode(records);
            return fresh && reused && *fresh == *reused;
        };
        QVERIFY(matches());
        for (int i = 0; i < 4; ++i) {
            TransferRecord record = minimalRecord();
            record.id = QUuid::createUuid();
            record.name = QStringLiteral("f%1.bin").arg(i);
            // Prepending moves the older records down by one, so reused output has to follow its
            // record and not its position.
            records.prepend(record);
            QVERIFY(matches());
        }
        // The list is now f3, f2, f1, f0, so this changes f2 and the next step changes f1.
        records[1].progress = 0.5;
        records[1].state = TransferState::transferring();
        QVERIFY(matches());
        records[2].state = TransferState::failed(QStringLiteral("disk full"));
        records[2].locationURL = QUrl::fromLocalFile(QStringLiteral("/tmp/a b"));
        QVERIFY(matches());
        records.removeAt(0);
        QVERIFY(matches());
        // With f3 removed, index 0 is f2. The refused call must not leave anything in the encoder
        // that spoils the next successful one.
        records[0].progress = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(!encoder.encode(records));
        records[0].progress = 1;
        records[0].state = TransferState::completed();
        QVERIFY(matches());
    }

    void writesIdsInUpperCaseAndReadsThemBack()
    {
        const QList<QUuid> ids{QUuid(), QUuid::createUuid(), QUuid::createUuid(),
                               QUuid(QStringLiteral("{ffffffff-ffff-ffff-ffff-ffffffffffff}")),
                               QUuid(QStringLiteral("{0f8e2b1c-3a4d-4e5f-8a9b-0c1d2e3f4a5b}"))};
        for (const QUuid &id : ids) {
            QCOMPARE(uuidText(id), id.toString(QUuid::WithoutBraces).toUpper());
            // The list includes the null id, which must come back as a present value. An empty
            // optional is a different result.
            QCOMPARE(uuidFromText(uuidText(id)), std::optional<QUuid>(id));
        }
        QCOMPARE(uuidText(ids.last()), QStringLiteral("0F8E2B1C-3A4D-4E5F-8A9B-0C1D2E3F4A5B"));
    }

    void writesMinimalRecordWithSevenKeysInOrder()
    {
        const auto encoded = encodeTransferHistory({minimalRecord()});
        QVERIFY(encoded);
        // Comparing bytes fixes the key order, the absence of spaces and the number format: a
        // progress of 1 is written as 1, not 1.0.
        QCOMPARE(*encoded,
                 QByteArray(R"([{"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","name":"photo.jpg","peerName":"Studio",)"
                            R"("direction":"receiving","progress":1,"state":{"value":"completed"},"startedAt":787654321.5}])"));
    }

    void writesOptionalFieldsAndFailureMessage()
    {
        TransferRecord record = minimalRecord();
        record.direction = TransferDirection::sending;
        record.progress = 0;
        record.state = TransferState::failed(QStringLiteral("Gone / away"));
        record.groupId = QStringLiteral("G1");
        record.locationURL = QUrl::fromLocalFile(QStringLiteral("/home/me/My File.txt"));
        // The length is given because the first byte is zero and a plain C string would end there.
        // The bytes 00 01 FF are AAH/ in Base64, and the slash is then escaped in the JSON.
        record.locationBookmark = QByteArray("\x00\x01\xff", 3);
        record.photoAssetIdentifier = QStringLiteral("asset");
        record.locationMimeType = QStringLiteral("text/plain");
        const auto encoded = encodeTransferHistory({record});
        QVERIFY(encoded);
        // Optional keys follow startedAt in a fixed order. Every slash is written as \/, and the
        // space in the file name becomes %20 in the URL.
        QCOMPARE(*encoded,
                 QByteArray(R"([{"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","name":"photo.jpg","peerName":"Studio",)"
                            R"("direction":"sending","progress":0,"state":{"value":"failed","message":"Gone \/ away"},)"
                            R"("startedAt":787654321.5,"groupId":"G1","locationURL":"file:\/\/\/home\/me\/My%20File.txt",)"
                            R"("locationBookmark":"AAH\/","photoAssetIdentifier":"asset","locationMimeType":"text\/plain"}])"));
        const auto decoded = decodeTransferHistory(*encoded);
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), 1);
        QCOMPARE(decoded->first(), record);
    }

    void roundTripsEveryStateAndDirection_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("direction");
        // The bounds are the numeric values of the two enums, cast back in the test. A new state
        // or direction is covered only once its bound is raised.
        for (int kind = 0; kind < 4; ++kind) {
            for (int direction = 0; direction < 2; ++direction)
                QTest::addRow("kind%d-direction%d", kind, direction) << kind << direction;
        }
    }

    void roundTripsEveryStateAndDirection()
    {
        QFETCH(int, kind);
        QFETCH(int, direction);
        TransferRecord record = minimalRecord();
        // Only kind 3 gets a message. The others have an empty one, so the comparison after
        // decoding is exact.
        record.state = {static_cast<TransferStateKind>(kind), kind == 3 ? QStringLiteral("why") : QString()};
        record.direction = static_cast<TransferDirection>(direction);
        record.progress = 0.123456789;
        // The second record has other values, so a mix-up between neighbours would show. The
        // encoding is dereferenced directly because a finite progress must encode.
        const auto decoded = decodeTransferHistory(*encodeTransferHistory({record, minimalRecord()}));
        QVERIFY(decoded);
        QCOMPARE(*decoded, (QList<TransferRecord>{record, minimalRecord()}));
    }

    void refusesToEncodeNonFiniteProgress()
    {
        TransferRecord record = minimalRecord();
        // JSON has no notation for NaN or infinity, so the whole list is refused and no substitute
        // number is written.
        record.progress = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(!encodeTransferHistory({record}));
        record.progress = std::numeric_limits<double>::infinity();
        QVERIFY(!encodeTransferHistory({record}));
    }

    void decodesValidRecord()
    {
        const auto decoded = decodeTransferHistory("[" + validRecordJson() + "]");
        QVERIFY(decoded);
        const TransferRecord &record = decoded->first();
        QCOMPARE(record.name, QStringLiteral("a.txt"));
        QCOMPARE(record.direction, TransferDirection::sending);
        QCOMPARE(record.progress, 0.5);
        QCOMPARE(record.state, TransferState::waiting());
        QCOMPARE(secondsSinceReferenceDate(record.startedAt), 787654321.25);
        QVERIFY(record.groupId.isEmpty());
        QVERIFY(record.locationURL.isEmpty());
    }

    void treatsNullOptionalsAsEmptyAndIgnoresUnknownKeys()
    {
        QJsonObject object = QJsonDocument::fromJson(validRecordJson()).object();
        // Null counts as absent for these five keys only. For the required keys the same null
        // makes decoding fail, as rejectsMalformedRecords() checks.
        for (const char *key : {"groupId", "locationURL", "locationBookmark", "photoAssetIdentifier", "locationMimeType"})
            object.insert(QLatin1String(key), QJsonValue::Null);
        object.insert(QStringLiteral("somethingNew"), 42);
        const auto decoded = decodeTransferHistory(QJsonDocument(QJsonArray{object}).toJson());
        QVERIFY(decoded);
        QVERIFY(decoded->first().locationURL.isEmpty());
    }

    void failedStateWithoutMessageHasEmptyText()
    {
        // A failure without a message is accepted, whereas a message of the wrong type is rejected
        // further down.
        const auto decoded = decodeTransferHistory(recordWith(QStringLiteral("state"), QJsonObject{{"value", "failed"}}));
        QVERIFY(decoded);
        QCOMPARE(decoded->first().state, TransferState::failed(QString()));
    }

    void rejectsMalformedRecords_data()
    {
        QTest::addColumn<QByteArray>("json");
        // An undefined value makes recordWith() drop the key, while Null keeps the key with a null
        // value. Both must be refused for each required key.
        const QJsonValue removed = QJsonValue(QJsonValue::Undefined);
        for (const char *key : {"id", "name", "peerName", "direction", "progress", "state", "startedAt"}) {
            QTest::addRow("missing %s", key) << recordWith(QLatin1String(key), removed);
            QTest::addRow("null %s", key) << recordWith(QLatin1String(key), QJsonValue::Null);
        }
        QTest::newRow("id not a UUID") << recordWith(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
        QTest::newRow("id a number") << recordWith(QStringLiteral("id"), 12);
        QTest::newRow("name a number") << recordWith(QStringLiteral("name"), 12);
        QTest::newRow("unknown direction") << recordWith(QStringLiteral("direction"), QStringLiteral("both"));
        QTest::newRow("progress a string") << recordWith(QStringLiteral("progress"), QStringLiteral("0.5"));
        QTest::newRow("startedAt a string") << recordWith(QStringLiteral("startedAt"), QStringLiteral("today"));
        QTest::newRow("state a string") << recordWith(QStringLiteral("state"), QStringLiteral("completed"));
        QTest::newRow("state without value") << recordWith(QStringLiteral("state"), QJsonObject{});
        QTest::newRow("unknown state") << recordWith(QStringLiteral("state"), QJsonObject{{"value", "paused"}});
        QTest::newRow("failure message a number")
            << recordWith(QStringLiteral("state"), QJsonObject{{"value", "failed"}, {"message", 3}});
        QTest::newRow("groupId a number") << recordWith(QStringLiteral("groupId"), 3);
        // Unlike null, an empty string is not a way to say that there is no location.
        QTest::newRow("empty locationURL") << recordWith(QStringLiteral("locationURL"), QString());
        QTest::newRow("invalid locationURL") << recordWith(QStringLiteral("locationURL"), QStringLiteral("http://exa mple.com/%zz"));
        // QByteArray::fromBase64 skips foreign characters by default and would return empty bytes
        // here, so refusing this row takes stricter decoding.
        QTest::newRow("bookmark not Base64") << recordWith(QStringLiteral("locationBookmark"), QStringLiteral("***"));
        QTest::newRow("record not an object") << QByteArray("[1]");
        QTest::newRow("not an array") << QByteArray(R"({"id":1})");
        QTest::newRow("not JSON") << QByteArray("[{");
        QTest::newRow("empty bytes") << QByteArray();
        // Decoding is all or nothing: the two good records do not survive the bad one between
        // them.
        QTest::newRow("one bad record among good ones")
            << QByteArray("[" + validRecordJson() + ",{\"id\":\"x\"}," + validRecordJson() + "]");
    }

    void rejectsMalformedRecords()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!decodeTransferHistory(json));
    }

    void keepsDatesFarFromNowUsable_data()
    {
        // The second row lies 365 days and half a second before the reference date. The last two
        // are far beyond what a 64-bit count of milliseconds can hold.
        QTest::addColumn<double>("seconds");
        QTest::newRow("reference date") << 0.0;
        QTest::newRow("before 2001") << -31536000.5;
        QTest::newRow("huge") << 1.0e300;
        QTest::newRow("hugely negative") << -1.0e300;
    }

    void keepsDatesFarFromNowUsable()
    {
        QFETCH(double, seconds);
        const QDateTime date = dateFromSecondsSinceReferenceDate(seconds);
        QVERIFY(date.isValid());
        TransferRecord record = minimalRecord();
        record.startedAt = date;
        // Only success is checked, not equality, so an extreme date may come back as a different
        // one but must not make the history unreadable.
        QVERIFY(decodeTransferHistory(*encodeTransferHistory({record})));
    }
};

QTEST_GUILESS_MAIN(TransferHistoryTest)
#include "tst_transferhistory.moc"
