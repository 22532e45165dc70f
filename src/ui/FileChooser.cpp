/*
 * Opens a file dialog in the home folder and hands the selection to a callback when it finishes.
 */
#include "ui/FileChooser.h"

#include "strings/LocalizedStrings.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace quillora {

void DialogFileChooser::chooseFiles(QObject *context, std::function<void(const QList<QUrl> &)> done)
{
    auto *dialog = new QFileDialog(nullptr, localized(QStringLiteral("desktop_choose_files_title")),
                                   QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
    // The dialog has no parent, so closing it is what frees it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // The dialog can outlive its caller; then the callback is skipped altogether, not called with
    // an empty list.
    QPointer<QObject> guard(context);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, guard, done = std::move(done)](int result) {
        if (!guard)
            return;
        done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
    });
    // open() returns at once; the answer comes through finished().
    dialog->open();
}

} // namespace quillora
