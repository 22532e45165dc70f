// The rules that hold a device to the key pinned for it, and the store of
// pinned keys: its bounds and its file.
#include "engine/PinRules.h"
#include "engine/TrustStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using Outcome = PinRules::Outcome;

// QTest keeps table values in QVariant, so the enum has to be a known metatype before addColumn
// and QFETCH can use it. The macro specialises a template in the global namespace, hence its place
// outside the anonymous one.
Q_DECLARE_METATYPE(quillora::PinRules::Outcome)

namespace {

// The ids and the fingerprint follow from the number alone, so a test can call this again to name
// a device it pinned earlier instead of keeping a copy. device(7) has the peer id "Device-0007"
// and the device id "0007"; only pinnedAt differs between calls.
DeviceTrust device(int number, bool verified = false)
{
    DeviceTrust trust;
    trust.peerId = QStringLiteral("Device-%1").arg(number, 4, 10, QLatin1Char('0'));
    trust.deviceId = QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
    trust.name = QStringLiteral("Device");
    // Sixty-four letters from a to f, so valid hex: number 1 gives all b, number 2 all c. Numbers
    // six apart share a fingerprint, so tests that need different keys must choose numbers with
    // different remainders.
    trust.fingerprint = QString(64, QLatin1Char('a' + number % 6));
    trust.verified = verified;
    trust.pinnedAt = QDateTime::currentDateTimeUtc();
    return trust;
}

} // namespace

class TrustTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pin state × how the link came × whether the key matches → outcome.
    void pinRules_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<bool>("keyMatches");
        QTest::addColumn<bool>("requireEncryption");
        QTest::addColumn<Outcome>("outcome");
        // The key column is false in each stranger row, since without a pin there is nothing to
        // compare the key with.
        QTest::newRow("stranger, plain") << false << false << false << false << Outcome::AllowPlain;
        QTest::newRow("stranger, plain, encryption required") << false << false << false << true
                                                              << Outcome::RefuseEncryptionRequired;
        QTest::newRow("stranger, encrypted: pinned now") << false << true << false << false << Outcome::PinNow;
        QTest::newRow("stranger, encrypted, encryption required") << false << true << false << true << Outcome::PinNow;
        QTest::newRow("pinned, plain (capability missing)") << true << false << false << false
                                                            << Outcome::RefuseEncryptionExpected;
        // The pin outranks the setting: a pinned device arriving in plain gives EncryptionExpected
        // here, where a stranger under the same setting gives EncryptionRequired.
        QTest::newRow("pinned, plain, encryption required") << true << false << false << true
                                                            << Outcome::RefuseEncryptionExpected;
        QTest::newRow("pinned, encrypted, same key") << true << true << true << false << Outcome::AllowPinned;
        QTest::newRow("pinned, encrypted, another key") << true << true << false << false << Outcome::RefuseKeyChanged;
        QTest::newRow("pinned, encrypted, another key, required") << true << true << false << true
                                                                  << Outcome::RefuseKeyChanged;
    }
    void pinRules()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, encrypted);
        QFETCH(bool, keyMatches);
        QFETCH(bool, requireEncryption);
        QFETCH(Outcome, outcome);
        PinRules::Contact contact;
        contact.pinned = pinned;
        contact.encrypted = encrypted;
        contact.keyMatches = keyMatches;
        contact.requireEncryption = requireEncryption;
        QCOMPARE(PinRules::decide(contact), outcome);
    }

    // A flood of strangers cannot push a verified device's pin out.
    void storeIsBoundedAndKeepsVerifiedPins()
    {
        TrustStore store;
        QVERIFY(store.pin(device(0, true)));
        // With device 0 this pins deviceLimit + 50 devices, so fifty pins have to make room. Each
        // call must still succeed, because unverified pins remain that can be dropped.
        for (int i = 1; i < TrustStore::deviceLimit + 50; ++i)
            QVERIFY(store.pin(device(i)));
        QCOMPARE(store.devices().size(), TrustStore::deviceLimit);
        QVERIFY(store.find(device(0).peerId));
        QVERIFY(!store.find(device(1).peerId)); // the least recently seen stranger went
        QVERIFY(store.find(device(TrustStore::deviceLimit + 49).peerId));

        TrustStore verifiedOnly;
        // With verified pins alone there is nothing to drop, so a full store has to refuse the
        // newcomer.
        for (int i = 0; i < TrustStore::deviceLimit; ++i)
            QVERIFY(verifiedOnly.pin(device(i, true)));
        // The loop ended at deviceLimit - 1, so this number is new to the store and the refusal
        // comes from lack of room, not from a duplicate.
        QVERIFY(!verifiedOnly.pin(device(TrustStore::deviceLimit)));
        QCOMPARE(verifiedOnly.devices().size(), TrustStore::deviceLimit);
    }

    // Auto-accept hangs on verification: it is refused before, allowed after, and cleared when
    // verification is withdrawn.
    void userChoicesNeedAVerifiedPin()
    {
        TrustStore store;
        QVERIFY(store.pin(device(1)));
        QVERIFY(!store.setAutoAccept(device(1).peerId, true));
        QVERIFY(store.setVerified(device(1).peerId, true));
        QVERIFY(store.setAutoAccept(device(1).peerId, true));
        QVERIFY(store.setVerified(device(1).peerId, false));
        QVERIFY(!store.find(device(1).peerId)->autoAccept);
        // Device 2 was never pinned, and marking it verified must fail rather than create an
        // entry.
        QVERIFY(!store.setVerified(device(2).peerId, true));
        QVERIFY(!store.pin(device(1))); // pinned already: never replaced
        // Forgetting removes the pin, so the same pin call that was refused just before succeeds
        // again.
        QVERIFY(store.forget(device(1).peerId));
        QVERIFY(store.pin(device(1)));
    }

    void fileRoundTripAndDamage()
    {
        QTemporaryDir folder;
        TrustStore store;
        // The folder is still empty; loading first tells the store where save(), which takes no
        // path, will write.
        store.load(folder.path());
        QVERIFY(store.pin(device(1, true)));
        QVERIFY(store.pin(device(2)));
        QVERIFY(store.save());
        // Masking leaves just the group and other read bits, and the comparison with an empty set
        // demands that both are off.
        QCOMPARE(QFile(QDir(folder.path()).filePath(TrustStore::fileName)).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        TrustStore loaded;
        QString error;
        loaded.load(folder.path(), &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(loaded.devices(), store.devices());

        // A bad entry is skipped, the others count; a damaged file is reported.
        QByteArray bytes = TrustStore::encode(store.devices());
        // Devices 1 and 2 have different fingerprints, so this replacement damages one entry and
        // leaves the other whole.
        bytes.replace(device(2).fingerprint.toLatin1(), "not-a-fingerprint");
        QCOMPARE(TrustStore::decode(bytes)->size(), 1);
        // This is valid JSON with a number where the list belongs: the result is no value at all,
        // not an empty list.
        QVERIFY(!TrustStore::decode("{\"devices\": 3}"));
        QFile file(QDir(folder.path()).filePath(TrustStore::fileName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("garbage");
        file.close();
        // The store still holds the two devices from the earlier load, so the checks below also
        // show that a failed load clears them.
        loaded.load(folder.path(), &error);
        QVERIFY(!error.isEmpty());
        QVERIFY(loaded.devices().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TrustTest)
#include "tst_trust.moc"
