/*
 * Splits file names into stem and extension, finds MIME types, and turns names offered by a peer
 * into names for files in the receive folder. An offered name is first cleaned, then tried against
 * the folder and the reserved names, then numbered until one is free. A separate pair of functions
 * makes and recognizes the hidden names of files still arriving; cleaning uses the recognizer so
 * that a finished file cannot look like a partial one. Lengths are measured in UTF-8 bytes, not in
 * characters, because that is what maxFileNameBytes limits.
 */
#include "engine/FileNaming.h"

#include "engine/FileSystem.h"
#include "strings/LocalizedStrings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace quillora {
namespace {

// Trailing slashes are dropped first, so "a/b//" gives "b". A text without a slash comes back
// whole, and "/" gives an empty string.
QString lastPathComponent(const QString &path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const QString trimmed = path.left(end);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// Position of the dot before the extension, or -1. "archive.tar.gz" gives 11, so only "gz" is the
// extension; ".bashrc" has its dot at 0 and gives -1.
qsizetype extensionDot(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : -1;
}

int utf8Length(const QString &text)
{
    return static_cast<int>(text.toUtf8().size());
}

// Cuts text at a grapheme boundary so that its UTF-8 form fits maxBytes.
QString truncatedToUtf8Bytes(const QString &text, int maxBytes)
{
    if (utf8Length(text) <= maxBytes)
        return text;
    // Going by graphemes keeps a letter and its combining accent together. With maxBytes 5 and
    // three two-byte letters, the loop stops at 4 bytes and keeps two of them. When even the first
    // grapheme is too long, the result is empty.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype cut = 0;
    int bytes = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        const int pieceBytes = utf8Length(text.mid(cut, next - cut));
        if (bytes + pieceBytes > maxBytes)
            break;
        bytes += pieceBytes;
        cut = next;
    }
    return text.left(cut);
}

// stem + suffix + "." + extension, with the stem shortened until it fits.
QString composeFileName(const QString &stem, const QString &suffix, const QString &extension)
{
    // The tail is kept whole and the stem pays for it: "-1" and ".jpg" take 6 bytes, which leaves
    // 249 of the 255 for the stem.
    const QString tail = extension.isEmpty() ? suffix : suffix + QLatin1Char('.') + extension;
    const int room = maxFileNameBytes - utf8Length(tail);
    if (room > 0)
        return truncatedToUtf8Bytes(stem, room) + tail;
    // An absurdly long extension: give up on keeping it.
    const QString whole = extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
    // The suffix still survives uncut, so numbered candidates stay different from each other.
    return truncatedToUtf8Bytes(whole, maxFileNameBytes - utf8Length(suffix)) + suffix;
}

} // namespace

QString fileExtension(const QString &fileName)
{
    const QString name = lastPathComponent(fileName);
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString fileStem(const QString &fileName)
{
    const QString name = lastPathComponent(fileName);
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString fallbackMimeType(const QString &extension)
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("heif"), QStringLiteral("image/heic")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("m4v"), QStringLiteral("video/x-m4v")},
    };
    return table.value(extension.toLower(), QStringLiteral("application/octet-stream"));
}

QString mimeType(const QString &fileName)
{
    const QString extension = fileExtension(fileName);
    // Asked for every file sent and received: answers are kept per
    // extension, a few hundred at most.
    thread_local QHash<QString, QString> known;
    // The key is the extension as spelled, so "JPG" and "jpg" are kept separately. Being per
    // thread, the table needs no lock.
    if (const auto found = known.constFind(extension); found != known.cend())
        return *found;
    QString name;
    if (!extension.isEmpty()) {
        QMimeDatabase database;
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + extension,
                                                        QMimeDatabase::MatchExtension);
        // The default type means that the database does not know the extension; it is passed over
        // so that the fallback table gets its turn.
        if (type.isValid() && !type.isDefault())
            name = type.name();
    }
    if (name.isEmpty())
        name = fallbackMimeType(extension);
    // Extensions can come from peers, so the table is emptied at 512 entries rather than left to
    // grow.
    if (known.size() >= 512)
        known.clear();
    known.insert(extension, name);
    return name;
}

namespace {

// Marks that reorder how a name is shown: "invoice\u202Egpj.exe" would read
// as "invoiceexe.jpg".
bool isDirectionalControl(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString sanitizedReceivedFileName(const QString &offeredName)
{
    QString cleaned;
    cleaned.reserve(offeredName.size());
    // Characters are removed before the checks below, because removal can create a name they must
    // catch: two dots with a control character between them become "..".
    for (const QChar c : offeredName) {
        if (c.category() != QChar::Other_Control && !isDirectionalControl(c))
            cleaned.append(c);
    }
    QString name = lastPathComponent(cleaned);
    // A finished file named like a partial one would be taken for what a
    // crash left, and removed at the next start.
    if (isPartialFileName(name)) {
        // A partial name must start with a dot, so a name without leading dots can no longer match
        // the pattern.
        while (name.startsWith(QLatin1Char('.')))
            name.remove(0, 1);
    }
    if (name == QLatin1String("/") || name == QLatin1String(".") || name == QLatin1String("..") || name.isEmpty())
        name = localized(QStringLiteral("received_file_name"));
    if (utf8Length(name) > maxFileNameBytes)
        name = composeFileName(fileStem(name), {}, fileExtension(name));
    return name;
}

QUrl uniqueReceivedFileURL(const QString &offeredName, const QString &receiveFolder, const QSet<QString> &reserved)
{
    const QDir folder(receiveFolder);
    // Reserved names may not exist on disk yet, so both places are asked. Nothing is created here:
    // the answer holds for the moment of the look.
    const auto isFree = [&](const QString &name) {
        return !reserved.contains(name) && !FileSystem::exists(folder.filePath(name));
    };
    const QString baseName = sanitizedReceivedFileName(offeredName);
    if (isFree(baseName))
        return QUrl::fromLocalFile(folder.filePath(baseName));

    // With "photo.jpg" taken, the loop tries "photo-1.jpg", then "photo-2.jpg", and so on.
    const QString stem = fileStem(baseName);
    const QString extension = fileExtension(baseName);
    // Bounded: a folder with this many numbered copies gets a unique suffix.
    constexpr int maxNumberedCandidates = 100000;
    for (int counter = 1; counter <= maxNumberedCandidates; ++counter) {
        const QString candidate = composeFileName(stem, QStringLiteral("-%1").arg(counter), extension);
        if (isFree(candidate))
            return QUrl::fromLocalFile(folder.filePath(candidate));
    }
    // The random UUID stands in for a further search; this name is not looked up in the folder.
    const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return QUrl::fromLocalFile(folder.filePath(composeFileName(stem, QLatin1Char('-') + unique, extension)));
}

namespace {

const QLatin1String partialSuffix(".quillora-partial");
constexpr int partialIdentityLength = 16; // hex digits

} // namespace

QString partialFileName(const QString &finalName, const QString &identity)
{
    // The same identity gives the same token each time, which is how a resumed transfer finds its
    // file. Hashing also fixes the length and leaves only hex digits, whatever characters the
    // identity holds.
    const QString token = QString::fromLatin1(
        QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex().left(partialIdentityLength));
    const QString tail = QLatin1Char('.') + token + partialSuffix;
    // The final name is kept only for people who list hidden files: cut it
    // so that the whole fits.
    const int room = maxFileNameBytes - 1 - utf8Length(tail);
    // The tail takes 34 bytes (a dot, 16 digits and the 17-byte suffix) and the leading dot one
    // more, so up to 220 bytes of the final name remain.
    return QLatin1Char('.') + truncatedToUtf8Bytes(finalName, room) + tail;
}

bool isPartialFileName(const QString &name)
{
    // Must stay in step with partialFileName: leading dot, any text, dot, lower-case hex token,
    // suffix. The dot option lets the text in between contain line breaks, which file names may
    // have.
    static const QRegularExpression pattern(
        QStringLiteral("^\\..*\\.[0-9a-f]{%1}%2$")
            .arg(partialIdentityLength)
            .arg(QRegularExpression::escape(partialSuffix)),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(name).hasMatch();
}

} // namespace quillora
