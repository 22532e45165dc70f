#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quillora {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop, so the
// engine can stop cleanly. One watcher per process.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace quillora
