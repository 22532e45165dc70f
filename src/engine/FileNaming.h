#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

namespace quillora {

// The text after the last dot of the last path component; empty when there
// is none. A leading dot (".bashrc") starts a name, not an extension.
QString fileExtension(const QString &fileName);
QString fileStem(const QString &fileName);

// The MIME type for a file name, judged by its extension only: the system's
// type database first, then a small table; never empty.
QString mimeType(const QString &fileName);
QString fallbackMimeType(const QString &extension);

// Longest file name the file systems we write to accept, in UTF-8 bytes.
inline constexpr int maxFileNameBytes = 255;

// Turns a name a peer offered into a safe name for a file directly inside the
// receive folder: the last path component, without control characters, never
// "." or "..", never empty, and short enough for the file system.
QString sanitizedReceivedFileName(const QString &offeredName);

// A file URL inside receiveFolder at which nothing exists yet and whose name
// is not among `reserved` (names promised to files still arriving): the
// offered name, or its stem with "-1", "-2", ... before the extension.
QUrl uniqueReceivedFileURL(const QString &offeredName, const QString &receiveFolder,
                           const QSet<QString> &reserved = {});

// The name a file is written under while it arrives, next to where it will
// be published as `finalName`: hidden (a leading dot, so file managers and
// the received-files list skip it), unmistakable for the finished file, and
// carrying `identity` (a digest of the transfer's id, so that a resumed
// transfer finds it). At most maxFileNameBytes long.
QString partialFileName(const QString &finalName, const QString &identity);
// Whether a name is one that partialFileName makes. A received file never
// has such a name: sanitizedReceivedFileName takes its leading dots.
bool isPartialFileName(const QString &name);

} // namespace quillora
