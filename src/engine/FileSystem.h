#pragma once

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace quillora::FileSystem {

// The file-system operations the engine uses, in one place. Paths are local
// paths; failures come back as values with a text for the user.

// The user's XDG Downloads folder (~/Downloads when none is configured).
QString userDownloadsFolder();

// Creates the folder and its missing parents; succeeds when it exists.
bool createFolder(const QString &path, QString *error = nullptr);

// True for anything at the path, a dangling symbolic link included.
bool exists(const QString &path);

// Deletes a file or an empty folder. Callers ignore failures.
bool removeItem(const QString &path);

struct FolderEntry
{
    QString name;
    QString path;
    std::optional<QDateTime> creationDate;
};

// Direct entries of a folder; nothing when the folder cannot be read.
std::optional<QList<FolderEntry>> listFolder(const QString &path, bool skipHidden);

std::optional<qint64> fileSize(const QString &path);

// Creates a new file for writing. Fails when anything exists at the path,
// including a symbolic link, so a received file never replaces or follows one.
// The file is locked (flock) while it is open: removeAbandonedFiles leaves it
// alone then, even in another process.
std::unique_ptr<QFile> createFileExclusively(const QString &path, QString *error = nullptr);

// Creates a file without a name in the folder (O_TMPFILE), for writing: no
// one sees it, and it vanishes with the process, until publishUnnamedFile
// names it. Nothing (and no error) where the file system cannot.
std::unique_ptr<QFile> createUnnamedFile(const QString &folder);

enum class RenameResult { Renamed, NameTaken, Failed };
// Gives a file of createUnnamedFile the name `to`, never replacing anything
// (a symbolic link included) that has that name. Fails with
// FolderGone when `to`'s folder is not there any more.
enum class PublishResult { Published, NameTaken, FolderGone, Failed };
PublishResult publishUnnamedFile(const QFile &file, const QString &to, QString *error = nullptr);
// Gives the file at `from` the name `to` in the same file system, never
// replacing anything (a symbolic link included) that has that name. Atomic
// where the file system can refuse to replace (RENAME_NOREPLACE, else a hard
// link); a file system that can do neither is looked at first.
RenameResult renameWithoutReplacing(const QString &from, const QString &to, QString *error = nullptr);

// Removes the regular files directly in the folder whose names `matches`
// accepts and that no process holds locked (createFileExclusively): what a
// process that ended without cleaning up left. Never follows a symbolic
// link, never descends into a folder. Returns how many it removed.
int removeAbandonedFiles(const QString &folder, const std::function<bool(const QString &name)> &matches);

std::unique_ptr<QFile> openForReading(const QString &path, QString *error = nullptr);

// Opens a file the user chose to send, without ever waiting: opening a pipe
// waits for a writer, and a terminal would become ours. Only a regular file
// opens; anything else fails with a reason for the user. Returns the
// descriptor (closed on exec, reads block as usual), or -1.
int openRegularFileForReading(const QString &path, QString *error = nullptr);

// Writes all of the bytes to the open file; the reason for the user when it
// cannot (a full disk says so).
std::optional<QString> writeAll(QFile &file, QByteArrayView bytes);
// The same for pieces written one after the other, in one system call
// while the file takes them whole.
std::optional<QString> writeAll(QFile &file, std::span<const QByteArrayView> pieces);

// Whether the open file is still the one at its path: false once it was
// deleted, or its folder was, or another file took its name.
bool isStillAtPath(const QFile &file, const QString &path);

} // namespace quillora::FileSystem
