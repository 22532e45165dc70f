#pragma once

#include <QString>

namespace quillora {

// The private copy of a file being offered is a snapshot, made as cheaply
// as the file system allows: a reflink (copy-on-write, nothing copied), else
// a full copy. A hard link would not do: a program that changes the file in
// place would change what is sent. Deleting the copy never touches the
// user's file.

// Makes the copy as a reflink. False with *error empty when the file system
// cannot clone (a full copy must do), with *error set when the source cannot
// be read or the destination cannot be made.
bool cloneFile(const QString &source, const QString &destination, QString *error);

// A full copy with copy_file_range; slow for big files, so callers run it off
// the main thread.
bool copyFileContents(const QString &source, const QString &destination, QString *error);

} // namespace quillora
