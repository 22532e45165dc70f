#include "engine/OutgoingCopy.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a file descriptor when it goes out of scope.
struct FileDescriptor
{
    int fd = -1;
    explicit FileDescriptor(int value)
        : fd(value)
    {
    }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
};

int createDestination(const QByteArray &path)
{
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

bool cloneFile(const QString &source, const QString &destination, QString *error)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    FileDescriptor input(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (input.fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    struct stat info = {};
    if (::fstat(input.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = S_ISDIR(info.st_mode) ? errnoText(EISDIR) : errnoText(EINVAL);
        return false;
    }
    {
        FileDescriptor output(createDestination(to));
        if (output.fd < 0) {
            *error = errnoText(errno);
            return false;
        }
        if (::ioctl(output.fd, FICLONE, input.fd) == 0)
            return true;
    }
    ::unlink(to.constData());
    error->clear();
    return false;
}

bool copyFileContents(const QString &source, const QString &destination, QString *error)
{
    const QByteArray to = QFile::encodeName(destination);
    FileDescriptor input(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (input.fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    FileDescriptor output(createDestination(to));
    if (output.fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    bool fallbackToReadWrite = false;
    for (;;) {
        ssize_t copied = 0;
        if (!fallbackToReadWrite) {
            copied = ::copy_file_range(input.fd, nullptr, output.fd, nullptr, 1 << 30, 0);
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                fallbackToReadWrite = true;
                continue;
            }
        } else {
            char buffer[1 << 16];
            copied = ::read(input.fd, buffer, sizeof buffer);
            for (ssize_t written = 0; copied > 0 && written < copied;) {
                const ssize_t n = ::write(output.fd, buffer + written, size_t(copied - written));
                if (n < 0 && errno != EINTR) {
                    copied = -1;
                    break;
                }
                written += std::max<ssize_t>(n, 0);
            }
        }
        if (copied == 0)
            return true;
        if (copied < 0 && errno != EINTR) {
            *error = errnoText(errno);
            ::unlink(to.constData());
            return false;
        }
    }
}

} // namespace quillora
