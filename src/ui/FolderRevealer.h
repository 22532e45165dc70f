#pragma once

#include <QString>

#include <functional>

#include <QString>

namespace quillora {

// Opens a file-manager window that selects the item, through the
// org.freedesktop.FileManager1 service; where no file manager offers it,
// opens the item's parent folder with the default application. When neither
// works, onFailure runs, so the user can be told.
void revealInFileManager(const QString &path, std::function<void()> onFailure = {});

} // namespace quillora
