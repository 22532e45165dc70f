#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quillora {

// Which Qt platform plugin the desktop app starts on. Qt aborts when the
// plugin it picks is missing, and on a Wayland session it picks "wayland",
// which lives in a package of its own (qt6-wayland): without it the app
// starts on XWayland where the session has one, and otherwise says which
// package to install instead of aborting.
struct PlatformChoice
{
    enum class Outcome { asQtChooses, useX11, cannotStart };
    Outcome outcome = Outcome::asQtChooses;
    // For the user's terminal and log; empty when nothing needs saying.
    QString message;
};

// The folders Qt looks in for platform plugins: its own, and those the
// environment adds.
QStringList platformPluginFolders(const QProcessEnvironment &environment);

// Whether one of these folders holds Qt's Wayland platform plugin.
bool waylandPluginInstalled(const QStringList &pluginFolders);

PlatformChoice choosePlatform(const QProcessEnvironment &environment, bool waylandPluginInstalled);

// Applies the choice before the application object is made; false when
// the app cannot start (the message is printed). The platform variable set
// here is removed again by restoreInheritedPlatform, so that programs the
// app starts (a file manager) choose their own.
bool preparePlatform();
void restoreInheritedPlatform();

} // namespace quillora
