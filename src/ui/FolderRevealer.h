#pragma once

#include <QString>

namespace quillora {

// Opens a file-manager window that selects the item, through the
// org.freedesktop.FileManager1 service; where no file manager offers it,
// opens the item's parent folder with the default application.
void revealInFileManager(const QString &path);

} // namespace quillora
