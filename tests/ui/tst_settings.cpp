/*
 * Checks the settings view model and the autostart entry without a window: start at login, the
 * quoting of the program path, and the stored device name and receive folder. Before each test,
 * init() makes a fresh temporary folder and points XDG_CONFIG_HOME at it, so it must run before an
 * autostart entry is used. The tests then drive the view model over a fake engine and compare what
 * it reports with the files on disk and with the calls the engine recorded.
 */
#include "ui/AutostartEntry.h"
#include "FakeEngine.h"
#include "ui/SettingsViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Assigning the new folder destroys the previous test's one together with its files, so no
        // entry carries over.
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_config->path().toLocal8Bit());
    }

    void togglingWritesAndRemovesTheEntry()
    {
        FakeEngine engine;
        // The space in the path shows that Exec is written in quotes; unquoted, it would split
        // into two arguments.
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/opt/Quillora Beta/quillora")), nullptr);
        const QString entry = m_config->filePath(QStringLiteral("autostart/quillora.desktop"));
        QVERIFY(!model.launchAtLogin());

        model.setLaunchAtLogin(true);
        QVERIFY(model.launchAtLogin());
        QFile written(entry);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The line breaks on both sides make this match a whole line and not a part of another
        // value.
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nExec=\"/opt/Quillora Beta/quillora\"\n"));

        // A new window reads the state from the file.
        SettingsViewModel reopened(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        // The program path differs from the one written, yet the state is on: a changed path alone
        // does not turn the entry off.
        QVERIFY(reopened.launchAtLogin());

        model.setLaunchAtLogin(false);
        QVERIFY(!model.launchAtLogin());
        QVERIFY(!QFile::exists(entry));
    }

    void failedWriteShowsTheRealState()
    {
        // A file where the autostart folder should be: even root cannot write there.
        QFile blocker(m_config->filePath(QStringLiteral("autostart")));
        // Opening for writing creates the empty file, which then takes the name the folder would
        // need.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FakeEngine engine;
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        QSignalSpy changed(&model, &SettingsViewModel::launchAtLoginChanged);
        model.setLaunchAtLogin(true);
        QVERIFY(!model.launchAtLogin());
        // The signal comes although the value stays false. A switch the user has just flipped
        // needs it to go back to the real state.
        QCOMPARE(changed.size(), 1);
    }

    void hiddenEntryCountsAsOff()
    {
        QDir().mkpath(m_config->filePath(QStringLiteral("autostart")));
        QFile entry(m_config->filePath(QStringLiteral("autostart/quillora.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nExec=quillora\nHidden=true\n");
        entry.close();
        // The file exists, but Hidden=true means the entry is to be treated as deleted, so
        // existence alone must not count as on.
        QVERIFY(!AutostartEntry(QStringLiteral("/usr/bin/quillora")).isEnabled());
    }

    void execValuesAreQuoted_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/quillora" << "\"/usr/bin/quillora\"";
        // Two layers of escaping apply. Quoting turns $ into \$, and the string rules of the file
        // then double the backslash, giving \\$. The quote character likewise becomes \\" in the
        // file.
        QTest::newRow("dollar and quote") << "/opt/a$b\"c/q" << "\"/opt/a\\\\$b\\\\\"c/q\"";
        // A single percent sign would start a field code in Exec, so a literal one is doubled.
        QTest::newRow("percent") << "/opt/100%/q" << "\"/opt/100%%/q\"";
    }
    void execValuesAreQuoted()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(AutostartEntry::execValue(path), exec);
    }

    void deviceNameAndFolder()
    {
        FakeEngine engine;
        QStringList revealed;
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")),
                                [&](const QString &path) { revealed.append(path); });
        QCOMPARE(model.deviceName(), engine.name);
        model.showReceiveFolder();
        QCOMPARE(revealed, QStringList{engine.folder});
    }

    // A new name is stored and applied at once; a new receive folder is
    // stored for the next start, and the window says so.
    void renameAppliesAtOnceFolderAtNextStart()
    {
        FakeEngine engine;
        SettingsViewModel model(engine, AutostartEntry(QStringLiteral("/usr/bin/quillora")), nullptr);
        const QString store = m_config->filePath(QStringLiteral("quillora.ini"));
        model.setStore(store);
        QCOMPARE(model.deviceName(), QStringLiteral("Studio"));
        // Nothing is stored yet, so the shown name comes from the engine while the stored one is
        // empty.
        QCOMPARE(model.storedDeviceName(), QString());
        QVERIFY(!model.restartNeeded());

        QSignalSpy stored(&model, &SettingsViewModel::storedChanged);
        model.setDeviceName(QStringLiteral("  Kitchen laptop "));
        // The blanks around the name are trimmed before it is stored and before the engine gets
        // it.
        QCOMPARE(model.storedDeviceName(), QStringLiteral("Kitchen laptop"));
        QCOMPARE(engine.calls, QStringList{QStringLiteral("setDisplayName:Kitchen laptop")});
        QCOMPARE(model.deviceName(), QStringLiteral("Kitchen laptop"));
        QVERIFY(!stored.isEmpty());
        QVERIFY(!model.restartNeeded());
        // The same name again changes nothing; an empty one means the computer's.
        model.setDeviceName(QStringLiteral("Kitchen laptop"));
        QCOMPARE(engine.calls.size(), 1);
        model.setDeviceName(QString());
        QCOMPARE(model.storedDeviceName(), QString());
        // The engine is told of the empty name too, so the change back also applies at once.
        QCOMPARE(engine.calls.last(), QStringLiteral("setDisplayName:"));
        QVERIFY(!model.restartNeeded());

        // A folder the user cannot write to is refused, and said so.
        QTemporaryDir folder;
        const QString locked = folder.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkdir(locked));
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        const bool root = QFileInfo(locked).isWritable(); // root writes anywhere
        // One path is not absolute and the other names no existing folder. Both are refused with a
        // message that quotes the path.
        for (const QString &bad : {QStringLiteral("relative/path"), folder.filePath(QStringLiteral("missing"))}) {
            QVERIFY(!model.setReceiveFolder(bad));
            QVERIFY(model.folderProblem().contains(bad));
        }
        if (!root)
            QVERIFY(!model.setReceiveFolder(locked));
        // An accepted folder also clears the problem left by the refusals before it.
        QVERIFY(model.setReceiveFolder(folder.path()));
        QVERIFY(model.folderProblem().isEmpty());
        QVERIFY(model.restartNeeded());
        QCOMPARE(model.receiveFolder(), QDir::cleanPath(folder.path()));
        // Read through a separate QSettings object, so the value is checked under its key in the
        // store and not in the view model.
        QCOMPARE(QSettings(store, QSettings::IniFormat).value(QStringLiteral("device/receiveFolder")).toString(),
                 QDir::cleanPath(folder.path()));
    }

private:
    // Owns the current test's configuration folder; replaced in init().
    std::unique_ptr<QTemporaryDir> m_config;
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
