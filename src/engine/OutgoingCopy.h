#pragma once

#include <QString>

namespace quillora {

// The private copy of a file being offered, made as cheaply as the file
// system allows: a reflink (copy-on-write, nothing copied), else a hard link
// on the same file system (an editor that saves by replacing the file leaves
// the link on the offered bytes), else a full copy. Deleting it never
// touches the user's file.
enum class OutgoingCopyMethod { None, Reflink, HardLink, FullCopy };

// Tries the instant methods; returns None when only a full copy would do.
// Fails with *error set when the source cannot be read or the destination
// cannot be made.
OutgoingCopyMethod cloneOrLinkFile(const QString &source, const QString &destination, QString *error);

// A full copy with copy_file_range; slow for big files, so callers run it off
// the main thread.
bool copyFileContents(const QString &source, const QString &destination, QString *error);

} // namespace quillora
