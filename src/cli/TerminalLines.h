#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <utility>

namespace quillora {

// The lines the user types on the terminal, shared by the questions that
// `serve` asks (offers, verification codes): each line answers exactly one
// open question, the one opened last, so two prompts never take the same
// answer. Reads through a socket notifier, so the engine keeps running while
// a question is open. Lines longer than a terminal line answer nothing.
class TerminalLines : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QByteArray &line)>;

    explicit TerminalLines(int inputFd, QObject *parent = nullptr);
    ~TerminalLines() override;

    // The asker's question is open: the next line goes to handler, unless a
    // question opened later is open then. Opening again replaces the asker's
    // earlier question. A line closes the question it answers.
    void open(const QObject *asker, Handler handler);
    // The asker's question was answered elsewhere or went away.
    void close(const QObject *asker);
    bool hasEnded() const { return !m_notifier; }

Q_SIGNALS:
    // The end of input: nobody is left to answer; open questions are closed.
    void inputEnded();

private:
    void read();

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_input;
    QList<std::pair<const QObject *, Handler>> m_open; // the last opened last
};

} // namespace quillora
