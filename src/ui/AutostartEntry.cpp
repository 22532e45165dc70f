/*
 * Turns launching at login on and off by writing or removing one desktop entry. The file on disk
 * is the only record of the setting, so each query reads it again and sees changes made by other
 * programs.
 */
#include "ui/AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace quillora {

// With no path given, the application object must already exist, as it supplies the path.
AutostartEntry::AutostartEntry(QString executable)
    : m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable))
{
}

QString AutostartEntry::path() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/quillora.desktop");
}

bool AutostartEntry::isEnabled() const
{
    if (!QFileInfo(path()).isFile())
        return false;
    // A desktop session hides an entry the user switched off in its own tool.
    QSettings entry(path(), QSettings::IniFormat);
    // An entry without the Hidden key reads as an empty string and counts as enabled.
    return entry.value(QStringLiteral("Desktop Entry/Hidden")).toString() != QLatin1String("true");
}

bool AutostartEntry::enable() const
{
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    // The text goes to a temporary file that replaces the old entry only on commit, which also
    // reports earlier write errors. Replacing the whole file drops a Hidden=true line, so the
    // entry is enabled again.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quillora\n"
                                        "Exec=%1\n"
                                        "Icon=quillora\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(m_executable));
    out.write(text.toUtf8());
    return out.commit();
}

bool AutostartEntry::disable() const
{
    const QString file = path();
    // A file that is already gone counts as success.
    return !QFileInfo::exists(file) || QFile::remove(file);
}

QString AutostartEntry::execValue(const QString &executable)
{
    // Inside quotes, ", `, $ and \ are escaped with a backslash, and the
    // string level of the file doubles every backslash again.
    QString quoted;
    // For a$b the file gets a\\$b: undoing the string level leaves a\$b, and undoing the quoting
    // leaves a$b.
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1String("\\\\");
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%'); // a literal percent is written twice
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace quillora
