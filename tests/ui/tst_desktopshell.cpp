/*
 * Checks the decisions the desktop app makes around its window: which Qt platform to start on,
 * where to put the panel, which plugin folders to search, when an environment switch counts as on,
 * and what the probe of the pictures folder prints. Most tests are tables, where a _data slot
 * supplies rows and the slot of the same name runs once for each. Environments and screen geometry
 * are handed in as values, so the results do not depend on the machine's session; the switch test
 * alone changes the real process environment and clears it again.
 */
#include "ui/DesktopApp.h"
#include "FakeEngine.h"
#include "ui/PanelPlacement.h"
#include "ui/PicturesProbe.h"
#include "ui/PlatformChoice.h"

#include <QDir>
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
    // Without Qt's Wayland plugin the app never aborts: it runs on XWayland
    // or says which package is missing; a working choice is left to Qt.
    void platformChoice_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("waylandInstalled");
        QTest::addColumn<int>("outcome");
        using O = PlatformChoice::Outcome;
        // The two base environments: Wayland by itself, and Wayland with an X display beside it,
        // which is what XWayland provides. The rows add the user's own platform choice to the
        // second.
        const QStringList sway{QStringLiteral("WAYLAND_DISPLAY=wayland-1"), QStringLiteral("XDG_SESSION_TYPE=wayland")};
        const QStringList swayWithX = sway + QStringList{QStringLiteral("DISPLAY=:0")};
        QTest::newRow("wayland, plugin installed") << swayWithX << true << int(O::asQtChooses);
        QTest::newRow("wayland, no plugin, XWayland") << swayWithX << false << int(O::useX11);
        QTest::newRow("wayland, no plugin, no XWayland") << sway << false << int(O::cannotStart);
        QTest::newRow("session type alone, XWayland")
            << QStringList{QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("DISPLAY=:0")} << false
            << int(O::useX11);
        QTest::newRow("X11 session") << QStringList{QStringLiteral("DISPLAY=:0")} << false << int(O::asQtChooses);
        QTest::newRow("user chose xcb") << swayWithX + QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")} << false
                                        << int(O::asQtChooses);
        QTest::newRow("user chose a fallback list")
            << swayWithX + QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland;xcb")} << false << int(O::asQtChooses);
        QTest::newRow("user chose wayland, no plugin")
            << swayWithX + QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland")} << false << int(O::cannotStart);
    }
    void platformChoice()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, waylandInstalled);
        QFETCH(int, outcome);
        QProcessEnvironment env;
        // Splits at the first equals sign only, so a value keeps whatever follows:
        // "QT_QPA_PLATFORM=wayland;xcb" becomes the name QT_QPA_PLATFORM and the value
        // "wayland;xcb".
        for (const QString &entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        const PlatformChoice choice = choosePlatform(env, waylandInstalled);
        QCOMPARE(int(choice.outcome), outcome);
        // Whatever is not Qt's own choice says which package is missing.
        QCOMPARE(choice.message.contains(QLatin1String("qt6-wayland")), choice.outcome != PlatformChoice::Outcome::asQtChooses);
    }

    // The panel opens next to the tray; without a click on it yet, at the
    // end of the edge the desktop's panel reserves; never off the screen.
    void panelPlacement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<bool>("rightToLeft");
        QTest::addColumn<QPoint>("position");
        // The same 1280 by 800 screen with nothing reserved, with 30 rows taken at the top, and
        // with 40 taken at the bottom. The panel measured against it is 360 by 500.
        const QRect screen(0, 0, 1280, 800);
        const QRect topBar(0, 30, 1280, 770);
        const QRect bottomBar(0, 0, 1280, 760);
        // Centered under the icon, the panel would start at 1210 - 180 = 1030 and end past the
        // screen, so it is moved left to 1280 - 360 = 920. The icon's last row is 25, and a gap of
        // 6 gives 31.
        QTest::newRow("tray icon at the top right")
            << QRect(1200, 4, 22, 22) << topBar << false << QPoint(920, 25 + 6);
        // Here the panel fits centered, at 610 - 180 = 430. Six pixels above the icon it would
        // start at 264 and reach row 763, but the free area ends at row 759, so it starts at 260.
        QTest::newRow("tray icon at the bottom, middle")
            << QRect(600, 770, 22, 22) << bottomBar << false << QPoint(610 - 180, 759 - 500 + 1); // kept above the bar
        // An empty rectangle means that the tray icon's place is unknown. The panel then goes to
        // the right end of the bar's edge, 6 pixels away from it: 29 is the bar's last row, hence
        // 35.
        QTest::newRow("no click yet, bar at the top") << QRect() << topBar << false << QPoint(920, 29 + 6);
        QTest::newRow("no click yet, bar at the bottom") << QRect() << bottomBar << false << QPoint(920, 760 - 6 - 500);
        // Right to left mirrors the end of the edge: x is 0 where it was 920, and the height stays
        // the same.
        QTest::newRow("no click yet, right to left") << QRect() << bottomBar << true << QPoint(0, 760 - 6 - 500);
        QTest::newRow("no bar at all") << QRect() << screen << false << QPoint(920, 800 - 6 - 500);
    }
    void panelPlacement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, available);
        QFETCH(bool, rightToLeft);
        QFETCH(QPoint, position);
        QCOMPARE(panelPosition(anchor, QSize(360, 500), QRect(0, 0, 1280, 800), available, rightToLeft), position);
    }

    void waylandPluginFound()
    {
        QTemporaryDir plugins;
        QVERIFY(QDir(plugins.path()).mkpath(QStringLiteral("platforms")));
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins.path());
        // The folder from QT_PLUGIN_PATH has to come first. The checks below pass on that one
        // alone, so a Wayland plugin installed on the machine cannot change the result.
        const QStringList folders = platformPluginFolders(env);
        QCOMPARE(folders.first(), plugins.filePath(QStringLiteral("platforms")));
        QVERIFY(!waylandPluginInstalled({folders.first()}));
        // An empty file is enough: the plugin is recognized by its name in the folder, without
        // being loaded.
        QFile plugin(plugins.filePath(QStringLiteral("platforms/libqwayland-generic.so")));
        QVERIFY(plugin.open(QIODevice::WriteOnly));
        plugin.close();
        QVERIFY(waylandPluginInstalled({folders.first()}));
    }

    void environmentSwitches_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        // Exactly "1" turns a switch on. Other usual spellings, a leading zero and a leading blank
        // all leave it off.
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
        // Covers the missing variable too, which must read as off, and leaves nothing behind for
        // the next row.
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
        // The temporary folder itself plays the existing one. For the other row a path below it is
        // used that is not created, so its absence can be checked again at the end.
        const QString pictures = exists ? home.path() : home.filePath(QStringLiteral("Pictures"));
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        PicturesProbe(pictures).run(out);
        // The probe leaves the position at the end of what it wrote, so without this the read
        // would return nothing.
        std::rewind(out);
        char buffer[1024] = {};
        // One byte less than the buffer holds, so the text always ends in a zero.
        const size_t length = std::fread(buffer, 1, sizeof buffer - 1, out);
        std::fclose(out);
        const QStringList lines = QString::fromLocal8Bit(buffer, qsizetype(length)).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3); // two lines, each ending in a line feed
        QCOMPARE(lines[0] + QLatin1Char('\n'), firstLine);
        // Both rows expect a failure with a reason here, even for the writable folder. What tells
        // the two apart is the first line.
        QVERIFY(lines[1].startsWith(QLatin1String("[PROBE] performChanges success=false error=")));
        QVERIFY(!lines[1].endsWith(QLatin1String("error=nil")));
        QVERIFY(lines[2].isEmpty());
        // Probing never creates the user's Pictures folder.
        QCOMPARE(QFileInfo(pictures).isDir(), exists);
    }
};

// Needs no display: this main creates a core application without a GUI platform.
QTEST_GUILESS_MAIN(DesktopShellTest)
#include "tst_desktopshell.moc"
