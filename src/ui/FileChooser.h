#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>

namespace quillora {

// Asks the user for files without blocking the event loop. `done` gets the
// chosen files, or nothing when the user cancelled.
class FileChooser
{
public:
    virtual ~FileChooser() = default;
    virtual void chooseFiles(QObject *context, std::function<void(const QList<QUrl> &)> done) = 0;
};

// The platform's file dialog; under a portal-enabled session (Flatpak or
// QT_QPA_PLATFORMTHEME=xdgdesktopportal) Qt shows the portal's chooser.
class DialogFileChooser final : public FileChooser
{
public:
    void chooseFiles(QObject *context, std::function<void(const QList<QUrl> &)> done) override;
};

} // namespace quillora
