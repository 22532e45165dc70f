/*
 * Loads the device's Ed25519 key from a PEM file in a private folder, or makes and stores a new
 * one. Both public entry points go through load, which first prepares the folder, then reads the
 * key unless it is to be replaced, and writes a new one only if the file is absent or being
 * replaced. A key file that exists but is refused is an error and is never overwritten by
 * loadOrCreate. Failures come back as a null key with a text in *error.
 */
#include "security/DeviceKey.h"

#include "security/Fingerprint.h"
#include "strings/LocalizedStrings.h"

#include <QDir>
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillora {
namespace {

// A PEM-encoded Ed25519 key is about 120 bytes; anything much larger is
// not ours.
constexpr qsizetype maxKeyFileBytes = qsizetype{16} * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The detail, when there is one, follows the text in parentheses.
QString keyError(const QString &key, const QString &path, const QString &detail = {})
{
    const QString text = localizedFormat(key, QDir::toNativeSeparators(path));
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

// The folder exists, belongs to us and only we may enter it.
bool preparePrivateFolder(const QString &folder, QString *error)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!QDir().mkpath(folder)) {
        *error = keyError(QStringLiteral("identity_folder_unusable_format"), folder, systemError(errno));
        return false;
    }
    struct stat info{};
    // lstat does not follow a link in the last path component, so a link to a folder fails the
    // S_ISDIR test. Ownership is checked before the mode because another owner could loosen the
    // mode again at will.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = keyError(QStringLiteral("identity_folder_unusable_format"), folder);
        return false;
    }
    // 0077 covers all group and other bits: 0750 leaves 0050 and is tightened, 0700 leaves 0 and
    // is kept as it is.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        *error = keyError(QStringLiteral("identity_folder_unusable_format"), folder, systemError(errno));
        return false;
    }
    return true;
}

// Null has two meanings: with *missing true there is no file and *error is untouched; with
// *missing false the key was refused and *error says why.
EvpKeyPtr readKey(const QString &path, QString *error, bool *missing)
{
    *missing = false;
    const QByteArray encodedPath = QFile::encodeName(path);
    // O_NOFOLLOW makes a link at the final name fail with ELOOP, which gets its own text below.
    const int descriptor = ::open(encodedPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            *missing = true;
            return {};
        }
        *error = errno == ELOOP ? keyError(QStringLiteral("identity_key_is_link_format"), path)
                                : keyError(QStringLiteral("identity_key_unreadable_format"), path, systemError(errno));
        return {};
    }
    struct stat info{};
    EvpKeyPtr key;
    // The checks use the open descriptor rather than the path, so they apply to the very file that
    // is read even if the name is switched meanwhile.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = keyError(QStringLiteral("identity_key_unreadable_format"), path);
    } else if ((info.st_mode & 0077) != 0) {
        // Someone else could have read it: it no longer proves anything.
        *error = keyError(QStringLiteral("identity_key_too_open_format"), path);
    } else if (info.st_size > maxKeyFileBytes) {
        *error = keyError(QStringLiteral("identity_key_unreadable_format"), path);
    } else {
        QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
        qsizetype done = 0;
        // One read may return less than asked for, so the loop goes on until the size is reached.
        // At an early end of file or an error, only the done bytes go to the parser.
        while (done < bytes.size()) {
            const ssize_t count = ::read(descriptor, bytes.data() + done, size_t(bytes.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            done += count;
        }
        // The BIO reads straight from bytes without copying, so bytes must stay alive and unwiped
        // until parsing is over.
        BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(done)));
        if (bio)
            key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        // The buffer holds the private key as text; a plain memset before the release could be
        // optimized away.
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
        // Valid PEM is not enough: a key of another type, such as RSA, is dropped here too.
        if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
            key.reset();
            *error = keyError(QStringLiteral("identity_key_unreadable_format"), path);
        }
    }
    ::close(descriptor);
    ERR_clear_error();
    return key;
}

// Writes the whole buffer, carrying on after short writes and interruptions. On false, part of the
// data may already be in the file.
bool writeAll(int descriptor, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t count = ::write(descriptor, data, length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        length -= size_t(count);
    }
    return true;
}

// Writes a new key to a fresh temporary file in the folder (0600, created
// exclusively, never through a link), synced, then puts it in place:
// linked, so that of two processes making a key at once one wins and the
// other loads it, or renamed over the old key when replacing it.
EvpKeyPtr writeNewKey(const QString &folder, const QString &path, bool replacing, QString *error)
{
    EvpKeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        *error = keyError(QStringLiteral("identity_key_unwritable_format"), path);
        return {};
    }
    char *pem = nullptr;
    // pem points into the BIO's own buffer, so the BIO has to live until the write is done.
    const long pemLength = BIO_get_mem_data(bio.get(), &pem);

    unsigned char random[8];
    RAND_bytes(random, sizeof random);
    const QString temporary = QDir(folder).filePath(
        QStringLiteral(".device-key.") + QString::fromLatin1(QByteArray(reinterpret_cast<char *>(random), 8).toHex()));
    const QByteArray temporaryPath = QFile::encodeName(temporary);
    const int descriptor = ::open(temporaryPath.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (descriptor < 0) {
        *error = keyError(QStringLiteral("identity_key_unwritable_format"), path, systemError(errno));
        return {};
    }
    // The umask can take bits away from the mode given to open; fchmod sets exactly 0600. fsync
    // comes before the file gets its final name, so that name never stands for data that has not
    // been flushed.
    const bool written = ::fchmod(descriptor, 0600) == 0 && writeAll(descriptor, pem, size_t(pemLength))
                         && ::fsync(descriptor) == 0;
    // Saved at once, because close and the calls after it may change errno.
    const int writeError = errno;
    ::close(descriptor);
    bio.reset(); // clears the key's text
    const QByteArray finalPath = QFile::encodeName(path);
    bool placed = false;
    if (written) {
        // link fails with EEXIST if the name is taken, so it never overwrites a key; rename swaps
        // the old file for the new one in a single step.
        placed = replacing ? ::rename(temporaryPath.constData(), finalPath.constData()) == 0
                           : ::link(temporaryPath.constData(), finalPath.constData()) == 0;
    }
    // Saved before unlink can change it. The unlink is for the link and failure cases; after a
    // rename the temporary name is already gone.
    const int placeError = errno;
    ::unlink(temporaryPath.constData());
    if (!placed) {
        if (written && !replacing && placeError == EEXIST) {
            // Another process made the key first: use that one.
            bool missing = false;
            return readKey(path, error, &missing);
        }
        *error = keyError(QStringLiteral("identity_key_unwritable_format"), path,
                          systemError(written ? placeError : writeError));
        return {};
    }
    // The new name is durable once the folder is synced.
    if (const int folderDescriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return key;
}

// Common path of loadOrCreate and replace. When replacing, the old file is not even read, so a key
// that readKey would refuse can still be replaced.
std::shared_ptr<DeviceKey> load(const QString &folder, bool replacing, QString *error)
{
    // Gives the helpers a valid target, since they write to *error without checking it.
    QString ignored;
    if (!error)
        error = &ignored;
    if (!preparePrivateFolder(folder, error))
        return nullptr;
    const QString path = QDir(folder).filePath(DeviceKey::fileName);
    EvpKeyPtr key;
    if (!replacing) {
        bool missing = false;
        key = readKey(path, error, &missing);
        // Only a missing file may lead to a new key. Going on after any other failure would
        // quietly change the device's identity.
        if (!key && !missing)
            return nullptr;
    }
    if (!key)
        key = writeNewKey(folder, path, replacing, error);
    if (!key)
        return nullptr;
    return std::shared_ptr<DeviceKey>(new DeviceKey(std::move(key)));
}

} // namespace

// m_key is declared before m_fingerprint and so is initialized first; the fingerprint must be
// taken from m_key, as the parameter has been moved from by then.
DeviceKey::DeviceKey(EvpKeyPtr key)
    : m_key(std::move(key))
    , m_fingerprint(Fingerprint::ofKey(m_key.get()))
{
}

std::shared_ptr<DeviceKey> DeviceKey::loadOrCreate(const QString &folder, QString *error)
{
    return load(folder, false, error);
}

std::shared_ptr<DeviceKey> DeviceKey::replace(const QString &folder, QString *error)
{
    return load(folder, true, error);
}

} // namespace quillora
