#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTextStream>

namespace quillora {

class TransferManager;

// Writes every change of the engine's published state to standard output,
// one line per event: a JSON object with --json, readable text otherwise.
class EventPrinter : public QObject
{
    Q_OBJECT

public:
    EventPrinter(TransferManager &manager, bool json, QObject *parent = nullptr);

    void printStatus();
    void printPeers();
    void printError(const QString &message);

private:
    void emitEvent(const QJsonObject &event, const QString &text);

    TransferManager &m_manager;
    bool m_json;
    QTextStream m_out;
};

} // namespace quillora
