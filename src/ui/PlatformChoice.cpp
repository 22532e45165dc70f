/*
 * Checks before Qt starts whether the Wayland plugin is there, and if it is needed but absent,
 * steers Qt to X11 or refuses to start. preparePlatform reads the environment once, searches the
 * plugin folders and hands the answer to choosePlatform, which only decides and changes nothing. A
 * static flag tells restoreInheritedPlatform whether the variable was set here.
 */
#include "ui/PlatformChoice.h"

#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QLibraryInfo>
#include <QTextStream>

namespace quillora {
namespace {

bool s_platformSetHere = false;

bool isWaylandSession(const QProcessEnvironment &environment)
{
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
           environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland");
}

} // namespace

QStringList platformPluginFolders(const QProcessEnvironment &environment)
{
    QStringList folders;
    // QT_QPA_PLATFORM_PLUGIN_PATH names the platform folder itself; the
    // others name plugin roots.
    const QString platformPath = environment.value(QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"));
    if (!platformPath.isEmpty())
        folders.append(platformPath);
    // A value of /a::/b gives /a/platforms and /b/platforms; the empty entry is skipped, as it
    // would otherwise become /platforms.
    for (const QString &root : environment.value(QStringLiteral("QT_PLUGIN_PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders.append(root + QStringLiteral("/platforms"));
    folders.append(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return folders;
}

bool waylandPluginInstalled(const QStringList &pluginFolders)
{
    for (const QString &folder : pluginFolders) {
        if (!QDir(folder).entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

PlatformChoice choosePlatform(const QProcessEnvironment &environment, bool waylandInstalled)
{
    if (waylandInstalled)
        return {};
    const QString asked = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    // A list such as wayland;xcb leaves Qt a fallback and so stands as the user's choice; plain
    // wayland does not, and ends in cannotStart below even where DISPLAY is set.
    const bool askedForWaylandOnly = asked.startsWith(QLatin1String("wayland")) && !asked.contains(QLatin1Char(';'));
    // A platform the user chose is theirs, unless it cannot work.
    if (!asked.isEmpty() && !askedForWaylandOnly)
        return {};
    if (asked.isEmpty() && !isWaylandSession(environment))
        return {};
    // With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 this picks X11; with DISPLAY empty the same
    // session cannot start.
    if (asked.isEmpty() && !environment.value(QStringLiteral("DISPLAY")).isEmpty())
        return {PlatformChoice::Outcome::useX11, localized(QStringLiteral("desktop_wayland_missing_xwayland"))};
    return {PlatformChoice::Outcome::cannotStart, localized(QStringLiteral("desktop_wayland_missing"))};
}

bool preparePlatform()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const PlatformChoice choice =
        choosePlatform(environment, waylandPluginInstalled(platformPluginFolders(environment)));
    if (!choice.message.isEmpty())
        QTextStream(stderr) << "quillora: " << choice.message << '\n';
    switch (choice.outcome) {
    case PlatformChoice::Outcome::asQtChooses:
        return true;
    case PlatformChoice::Outcome::useX11:
        qputenv("QT_QPA_PLATFORM", "xcb");
        s_platformSetHere = true;
        return true;
    case PlatformChoice::Outcome::cannotStart:
        return false;
    }
    return false;
}

void restoreInheritedPlatform()
{
    // useX11 is chosen only while the variable is empty, so removing it discards no choice of the
    // user.
    if (s_platformSetHere)
        qunsetenv("QT_QPA_PLATFORM");
    s_platformSetHere = false;
}

} // namespace quillora
