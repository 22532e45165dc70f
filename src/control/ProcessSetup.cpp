#include "control/ProcessSetup.h"

#include <QCoreApplication>
#include <QTextStream>

#include <malloc.h>
#include <sys/resource.h>

namespace quillora {

std::optional<CommandLine> startProcess(int argc, char **argv, const char *program)
{
    // Buffers of up to a few MiB (received frames, socket reads) come and go
    // with the traffic. Keep freed memory in the process instead of
    // returning it to the kernel and faulting it in again for the next one.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    // Every connection takes a descriptor; the usual soft limit of 1,024 is
    // a relic of select(), which nothing here uses. Take what the system allows.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    QCoreApplication::setApplicationName(QStringLiteral("quillora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLORA_VERSION));

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QString error;
    std::optional<CommandLine> line = parseCommandLine(arguments, &error);
    if (!line)
        QTextStream(stderr) << program << ": " << error << '\n';
    return line;
}

bool printHelpOrVersion(const CommandLine &line)
{
    switch (line.command) {
    case CommandLine::Command::Help:
        QTextStream(stdout) << CommandLine::usage();
        return true;
    case CommandLine::Command::Version:
        QTextStream(stdout) << "quillora " << QUILLORA_VERSION << '\n';
        return true;
    default:
        return false;
    }
}

void finishQueuedWork()
{
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents();
}

} // namespace quillora
