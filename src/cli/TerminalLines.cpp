#include "cli/TerminalLines.h"

#include <cerrno>
#include <unistd.h>

namespace quillora {
namespace {

// A terminal line is short; anything longer is not an answer.
constexpr qsizetype maxAnswerBytes = 1024;

} // namespace

TerminalLines::TerminalLines(int inputFd, QObject *parent)
    : QObject(parent)
    , m_fd(inputFd)
    , m_notifier(std::make_unique<QSocketNotifier>(inputFd, QSocketNotifier::Read))
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminalLines::read);
}

TerminalLines::~TerminalLines() = default;

void TerminalLines::open(const QObject *asker, Handler handler)
{
    close(asker);
    m_open.append({asker, std::move(handler)});
}

void TerminalLines::close(const QObject *asker)
{
    m_open.removeIf([asker](const auto &question) { return question.first == asker; });
}

void TerminalLines::read()
{
    char chunk[512];
    const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // The notifier may be the sender: it goes once this slot returned.
        m_notifier.release()->deleteLater();
        m_open.clear();
        Q_EMIT inputEnded();
        return;
    }
    m_input.append(chunk, count);
    qsizetype end;
    while ((end = m_input.indexOf('\n')) >= 0) {
        const QByteArray line = m_input.left(end);
        m_input.remove(0, end + 1);
        // A line typed with no question open answers nothing.
        if (m_open.isEmpty())
            continue;
        const Handler handler = m_open.takeLast().second;
        handler(line);
    }
    if (m_input.size() > maxAnswerBytes)
        m_input.clear();
}

} // namespace quillora
