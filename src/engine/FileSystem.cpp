/*
 * Wraps Linux file calls to create, fill, publish, list and clean up files, and turns failures
 * into readable text. A new file starts either under a name (createFileExclusively) or without one
 * (createUnnamedFile); writeAll fills it through its descriptor, and publishUnnamedFile or
 * renameWithoutReplacing can then give it a name that must still be free. The flock taken when a
 * named file is created is the one removeAbandonedFiles tests, so both must keep using the same
 * kind of lock. The only state kept between calls is the one-time check for /proc.
 */
#include "engine/FileSystem.h"

#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quillora::FileSystem {
namespace {

QString errnoText(int error)
{
    // An exhausted quota (EDQUOT) reads the same as a full disk; other codes get the system's own
    // text.
    if (error == ENOSPC || error == EDQUOT)
        return localized(QStringLiteral("disk_full"));
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QDateTime> creationDate(const QString &path)
{
    struct statx info = {};
    const QByteArray native = QFile::encodeName(path);
    // A successful statx does not mean there is a birth time: the file system may not record one,
    // so the returned mask is checked too. A symbolic link is asked about itself, not its target.
    if (statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) == 0
        && (info.stx_mask & STATX_BTIME)) {
        // Nanoseconds are cut to whole milliseconds: 10 s and 250999999 ns give 10250.
        return QDateTime::fromMSecsSinceEpoch(qint64(info.stx_btime.tv_sec) * 1000 + info.stx_btime.tv_nsec / 1000000,
                                              Qt::UTC);
    }
    return std::nullopt;
}

} // namespace

QString userDownloadsFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!folder.isEmpty())
        return folder;
    return QDir::home().filePath(QStringLiteral("Downloads"));
}

bool createFolder(const QString &path, QString *error)
{
    // mkpath also succeeds when the folder already exists, so calling this again is harmless.
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return true;
    if (error)
        *error = localizedFormat(QStringLiteral("create_folder_failed_format"), path);
    return false;
}

// Looks at the name itself, so a symbolic link whose target is gone still counts as existing.
bool exists(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool removeItem(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) == 0)
        return true;
    // Linux answers EISDIR when unlink is given a directory. rmdir then removes it only if it is
    // empty; a folder with contents stays and the result is false.
    return errno == EISDIR && ::rmdir(native.constData()) == 0;
}

// No value means the folder is missing or unreadable, while an empty list means it was read and
// had nothing to show. The order of entries is unspecified.
std::optional<QList<FolderEntry>> listFolder(const QString &path, bool skipHidden)
{
    QDir dir(path);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    // System adds what QDir otherwise leaves out, such as broken symbolic links, FIFOs and
    // sockets.
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (!skipHidden)
        filters |= QDir::Hidden;
    QList<FolderEntry> entries;
    const QStringList names = dir.entryList(filters, QDir::Unsorted);
    entries.reserve(names.size());
    for (const QString &name : names) {
        const QString entryPath = dir.filePath(name);
        entries.append({name, entryPath, creationDate(entryPath)});
    }
    return entries;
}

std::optional<qint64> fileSize(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

// O_EXCL makes creation fail when the name is taken, even by a dangling link. The descriptor is
// closed by hand only until QFile has opened it; from then on AutoCloseHandle ties it, and the
// lock on it, to the returned object.
std::unique_ptr<QFile> createFileExclusively(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return nullptr;
    }
    // Nobody else has the new file open; a file system without locks
    // (some network ones) only loses the protection from other processes.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file->errorString();
        return nullptr;
    }
    return file;
}

std::unique_ptr<QFile> createUnnamedFile(const QString &folder)
{
    // Naming it later goes through /proc (publishUnnamedFile): without it
    // (a sandbox), files get partial names instead.
    static const bool canName = ::access("/proc/self/fd", X_OK) == 0;
    if (!canName)
        return nullptr;
    // O_TMPFILE takes the folder, not a file path, and fails where the file system lacks support,
    // which also ends in null. Without O_EXCL here the file may be linked to a name later; adding
    // it would make publishing fail.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

// The file stays open and untouched on failure, so after NameTaken the caller can try again with
// another name.
PublishResult publishUnnamedFile(const QFile &file, const QString &to, QString *error)
{
    const QByteArray target = QFile::encodeName(to);
    // A link never replaces what has the name. The descriptor's entry in
    // /proc names the unnamed file for anyone; AT_EMPTY_PATH needs a
    // capability users do not have.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.handle());
    // With handle 7 the source is "/proc/self/fd/7", itself a symbolic link. AT_SYMLINK_FOLLOW
    // makes linkat link the open file behind it instead of that entry.
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0)
        return PublishResult::Published;
    // Saved at once, because the calls below may change errno.
    const int code = errno;
    if (error)
        *error = errnoText(code);
    if (code == EEXIST)
        return PublishResult::NameTaken;
    if (code == ENOENT && !QFileInfo(QFileInfo(to).path()).isDir())
        return PublishResult::FolderGone;
    return PublishResult::Failed;
}

// Tries three ways in turn, moving on only when the error says that the way is unsupported.
// Another error, such as a taken name, ends the attempt there.
RenameResult renameWithoutReplacing(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const auto failed = [&](int code) {
        if (error)
            *error = errnoText(code);
        return code == EEXIST ? RenameResult::NameTaken : RenameResult::Failed;
    };
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return RenameResult::Renamed;
    if (errno != EINVAL && errno != ENOSYS)
        return failed(errno);
    // NFS and some FUSE file systems cannot refuse to replace; a new hard
    // link never replaces anything either.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return RenameResult::Renamed;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return failed(errno);
    // Nor links (FAT, exFAT): look, then rename.
    if (exists(to))
        return failed(EEXIST);
    if (::rename(source.constData(), target.constData()) != 0)
        return failed(errno);
    return RenameResult::Renamed;
}

int removeAbandonedFiles(const QString &folder, const std::function<bool(const QString &name)> &matches)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return 0;
    DIR *entries = ::fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(entries)) {
        // Some file systems do not report a type in the listing; DT_UNKNOWN is let through and
        // fstat decides below.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (!matches(name))
            continue;
        // O_NOFOLLOW and O_NONBLOCK: a symbolic link or a FIFO planted under
        // such a name is neither followed nor waited on.
        const int fd = ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened = {};
        struct stat named = {};
        // The lock: a process still writing the file holds it. The name is
        // removed only while it still names the file that was looked at.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
            && ::unlinkat(folderFd, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(entries); // closes folderFd
    return removed;
}

std::unique_ptr<QFile> openForReading(const QString &path, QString *error)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file->errorString();
        return nullptr;
    }
    return file;
}

int openRegularFileForReading(const QString &path, QString *error)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. Symbolic links
    // are followed, so the type check applies to the target. The caller owns the returned
    // descriptor and must close it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return -1;
    }
    struct stat info = {};
    const bool known = ::fstat(fd, &info) == 0;
    const int statError = errno;
    if (!known || !S_ISREG(info.st_mode)) {
        if (error) {
            *error = !known                 ? errnoText(statError)
                : S_ISDIR(info.st_mode) ? errnoText(EISDIR)
                                        : localized(QStringLiteral("file_not_regular"));
        }
        ::close(fd);
        return -1;
    }
    // The flag was needed only for opening; the caller gets a descriptor in ordinary blocking
    // mode.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::optional<QString> writeAll(QFile &file, QByteArrayView bytes)
{
    return writeAll(file, std::span(&bytes, 1));
}

std::optional<QString> writeAll(QFile &file, std::span<const QByteArrayView> pieces)
{
    // Straight to the descriptor: a short write is retried, so its reason
    // (ENOSPC, most often) comes from the write that fails, not "Unknown error".
    const int fd = file.handle();
    std::array<iovec, 64> parts;
    std::size_t next = 0;    // first piece not yet wholly written
    qsizetype nextDone = 0; // bytes of it already written
    // Each round gathers up to 64 non-empty pieces, starting at the first unwritten byte. On an
    // error, bytes from earlier rounds remain in the file.
    while (next < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t i = next; i < pieces.size() && count < parts.size(); ++i) {
            const qsizetype skip = i == next ? nextDone : 0;
            if (pieces[i].size() == skip)
                continue;
            parts[count].iov_base = const_cast<char *>(pieces[i].data() + skip);
            parts[count].iov_len = size_t(pieces[i].size() - skip);
            ++count;
        }
        if (count == 0)
            break;
        const ssize_t written = ::writev(fd, parts.data(), int(count));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errnoText(errno);
        }
        // No progress without an error would otherwise repeat forever.
        if (written == 0)
            return errnoText(EIO);
        qsizetype left = written;
        // With pieces of 10, 20 and 30 bytes and 15 written, the first is passed, leaving 5; the
        // next round starts at byte 5 of the second.
        while (next < pieces.size() && left >= pieces[next].size() - nextDone) {
            left -= pieces[next].size() - nextDone;
            ++next;
            nextDone = 0;
        }
        nextDone += left;
    }
    return std::nullopt;
}

bool isStillAtPath(const QFile &file, const QString &path)
{
    struct stat open = {};
    struct stat named = {};
    // A link count of zero means the open file has no name left, or never had one.
    if (::fstat(file.handle(), &open) != 0 || open.st_nlink == 0)
        return false;
    if (::stat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    // An inode number is unique only within its device, so both must match; a different file put
    // at the path since then fails this.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace quillora::FileSystem
