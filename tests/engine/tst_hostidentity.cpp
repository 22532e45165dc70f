#include "HostIdentity.h"
#include "TextRules.h"

#include <QTest>

using namespace quillora;

class HostIdentityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsPrettyHostName_data()
    {
        QTest::addColumn<QByteArray>("machineInfo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("double quoted") << QByteArray("PRETTY_HOSTNAME=\"Anna's Laptop\"\n") << QStringLiteral("Anna's Laptop");
        QTest::newRow("single quoted") << QByteArray("PRETTY_HOSTNAME='Studio'") << QStringLiteral("Studio");
        QTest::newRow("unquoted") << QByteArray("PRETTY_HOSTNAME=Studio") << QStringLiteral("Studio");
        QTest::newRow("escaped quote") << QByteArray("PRETTY_HOSTNAME=\"The \\\"Box\\\"\"") << QStringLiteral("The \"Box\"");
        QTest::newRow("among other keys") << QByteArray("ICON_NAME=computer\nPRETTY_HOSTNAME=\"Büro\"\nCHASSIS=desktop\n")
                                          << QStringLiteral("Büro");
        QTest::newRow("absent") << QByteArray("ICON_NAME=computer\n") << QString();
        QTest::newRow("empty") << QByteArray("PRETTY_HOSTNAME=\n") << QString();
        QTest::newRow("blank") << QByteArray("PRETTY_HOSTNAME=\"  \"\n") << QString();
    }

    void readsPrettyHostName()
    {
        QFETCH(QByteArray, machineInfo);
        QFETCH(QString, expected);
        QCOMPARE(prettyHostNameFromMachineInfo(machineInfo), expected);
    }

    void computerNameIsNeverEmpty()
    {
        QVERIFY(!computerName().isEmpty());
    }

    void countsUserPerceivedCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("count");
        QTest::newRow("ascii") << QStringLiteral("3F2A") << qsizetype(4);
        QTest::newRow("combining mark") << QStringLiteral("e\u0301") << qsizetype(1);
        QTest::newRow("family emoji") << QStringLiteral("👨‍👩‍👧") << qsizetype(1);
        QTest::newRow("flag") << QStringLiteral("🇩🇪") << qsizetype(1);
        QTest::newRow("empty") << QString() << qsizetype(0);
    }

    void countsUserPerceivedCharacters()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, count);
        QCOMPARE(characterCount(text), count);
    }
};

QTEST_GUILESS_MAIN(HostIdentityTest)
#include "tst_hostidentity.moc"
