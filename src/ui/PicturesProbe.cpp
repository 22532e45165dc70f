#include "ui/PicturesProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace quillora {
namespace {

void writeLine(std::FILE *out, const QString &line)
{
    // One write per line, so lines never interleave with other output.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
}

} // namespace

PicturesProbe::PicturesProbe(QString folder)
    : m_folder(std::move(folder))
{
}

PicturesProbe::Status PicturesProbe::status() const
{
    const QFileInfo info(m_folder);
    if (!info.exists())
        return notDetermined;
    return info.isDir() && info.isWritable() ? authorized : denied;
}

PicturesProbe::Status PicturesProbe::requestAccess() const
{
    // Asking never creates the folder: access is granted when it could be
    // created, in the nearest folder above it that exists.
    if (QFileInfo::exists(m_folder))
        return status();
    QFileInfo ancestor(QFileInfo(m_folder).absolutePath());
    for (int depth = 0; depth < 64 && !ancestor.exists(); ++depth)
        ancestor = QFileInfo(ancestor.absolutePath());
    return ancestor.isDir() && ancestor.isWritable() ? authorized : denied;
}

bool PicturesProbe::createEmptyAsset(QString *error) const
{
    *error = QStringLiteral("The new asset has no content, so nothing was saved in %1.").arg(m_folder);
    return false;
}

void PicturesProbe::run(std::FILE *out) const
{
    const Status initial = status();
    const Status requested = requestAccess();
    writeLine(out, QStringLiteral("[PROBE] photo auth initial=%1 request=%2").arg(int(initial)).arg(int(requested)));
    QString error;
    const bool success = createEmptyAsset(&error);
    writeLine(out, QStringLiteral("[PROBE] performChanges success=%1 error=%2")
                       .arg(success ? QStringLiteral("true") : QStringLiteral("false"),
                            error.isEmpty() ? QStringLiteral("nil") : error));
}

void startPicturesProbe()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Fire and forget: the probe shares nothing and ends after two lines.
    (void)QtConcurrent::run([folder] { PicturesProbe(folder).run(stderr); });
}

} // namespace quillora
