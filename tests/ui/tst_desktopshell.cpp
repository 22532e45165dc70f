#include "ui/DesktopApp.h"
#include "FakeEngine.h"
#include "ui/PicturesProbe.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace quillora;
using namespace quillora::test;

class DesktopShellTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void environmentSwitches_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("one") << QByteArray("1") << true;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("01") << QByteArray("01") << false;
        QTest::newRow("blank then one") << QByteArray(" 1") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void environmentSwitches()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        qputenv("QUILLORA_TEST_SWITCH", value);
        QCOMPARE(environmentSwitchOn("QUILLORA_TEST_SWITCH"), on);
        qunsetenv("QUILLORA_TEST_SWITCH");
        QVERIFY(!environmentSwitchOn("QUILLORA_TEST_SWITCH"));
    }

    void probeLines_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("missing folder") << false << "[PROBE] photo auth initial=0 request=3\n";
        QTest::newRow("writable folder") << true << "[PROBE] photo auth initial=3 request=3\n";
    }
    void probeLines()
    {
        QFETCH(bool, exists);
        QFETCH(QString, firstLine);
        QTemporaryDir home;
        const QString pictures = exists ? home.path() : home.filePath(QStringLiteral("Pictures"));
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        PicturesProbe(pictures).run(out);
        std::rewind(out);
        char buffer[1024] = {};
        const size_t length = std::fread(buffer, 1, sizeof buffer - 1, out);
        std::fclose(out);
        const QStringList lines = QString::fromLocal8Bit(buffer, qsizetype(length)).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3); // two lines, each ending in a line feed
        QCOMPARE(lines[0] + QLatin1Char('\n'), firstLine);
        QVERIFY(lines[1].startsWith(QLatin1String("[PROBE] performChanges success=false error=")));
        QVERIFY(!lines[1].endsWith(QLatin1String("error=nil")));
        QVERIFY(lines[2].isEmpty());
        // Probing never creates the user's Pictures folder.
        QCOMPARE(QFileInfo(pictures).isDir(), exists);
    }
};

QTEST_GUILESS_MAIN(DesktopShellTest)
#include "tst_desktopshell.moc"
