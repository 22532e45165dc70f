#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <sys/stat.h>

namespace quillora::test {

// Another program that opens a file for writing, as an editor or a
// download would: a shell script whose $0 is the file. It runs while this
// event loop keeps turning; a writer in this process would block the loop.
class OtherWriter
{
public:
    OtherWriter(const QString &script, QString path)
        : m_path(std::move(path))
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setProgram(QStringLiteral("sh"));
        m_process.setArguments({QStringLiteral("-c"), script, m_path});
    }

    ~OtherWriter()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    OtherWriter(const OtherWriter &) = delete;
    OtherWriter &operator=(const OtherWriter &) = delete;

    // Starts the writer and returns once the kernel holds it back for a
    // lease on the file, or it ended, without running the event loop: this
    // process has not yet heard of it. False if neither came within 10 s.
    bool startAndWaitUntilHeld()
    {
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        struct stat info = {};
        if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
            return false;
        const QByteArray inode = ':' + QByteArray::number(qulonglong(info.st_ino)) + ' ';
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!deadline.hasExpired()) {
            QFile locks(QStringLiteral("/proc/locks"));
            if (locks.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : locks.readAll().split('\n')) {
                    if (line.contains("LEASE") && line.contains("BREAKING") && line.contains(inode))
                        return true;
                }
            }
            if (m_process.waitForFinished(5))
                return true;
        }
        return false;
    }

    // Runs the event loop until the writer ended; true when it succeeded
    // within `limit`.
    bool finish(std::chrono::milliseconds limit)
    {
        const QDeadlineTimer deadline(limit);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }

    // Starts the writer and runs the event loop until it ended.
    bool run(std::chrono::milliseconds limit)
    {
        m_process.start();
        return m_process.waitForStarted(5000) && finish(limit);
    }

private:
    QString m_path;
    QProcess m_process;
};

} // namespace quillora::test
