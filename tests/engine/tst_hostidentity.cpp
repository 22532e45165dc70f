/*
 * Checks that a machine-info text gives the name a person chose for the computer, and that the
 * computer's own name is not empty. Qt Test runs readsPrettyHostName once for each row of its data
 * function, with the bytes passed in directly. Only the last test depends on the machine it runs
 * on.
 */
#include "engine/HostIdentity.h"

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
        // The text holds backslashes before the inner quotes; the outer quotes and the backslashes
        // must both go.
        QTest::newRow("escaped quote") << QByteArray("PRETTY_HOSTNAME=\"The \\\"Box\\\"\"") << QStringLiteral("The \"Box\"");
        QTest::newRow("among other keys") << QByteArray("ICON_NAME=computer\nPRETTY_HOSTNAME=\"Büro\"\nCHASSIS=desktop\n")
                                          << QStringLiteral("Büro");
        QTest::newRow("absent") << QByteArray("ICON_NAME=computer\n") << QString();
        QTest::newRow("empty") << QByteArray("PRETTY_HOSTNAME=\n") << QString();
        // A name of spaces alone counts as no name.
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
};

QTEST_GUILESS_MAIN(HostIdentityTest)
#include "tst_hostidentity.moc"
