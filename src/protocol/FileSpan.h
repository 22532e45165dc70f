#pragma once

#include <QFile>
#include <QtGlobal>

#include <memory>

namespace quillora {

// Bytes of an open file that end a frame on the wire. The connection hands
// them from the file to the socket without copying them through memory, and
// keeps the file open until they are written.
struct FileSpan
{
    std::shared_ptr<QFile> file;
    qint64 offset = 0;
    qint64 length = 0;
};

} // namespace quillora
