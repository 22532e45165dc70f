#pragma once

#include "control/TransferThrottle.h"
#include "engine/TransferTypes.h"
#include "protocol/dnssd/DnssdTypes.h"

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
    ~EventPrinter() override;

    void printStatus();
    void printPeers();
    void printAdvertising(const quillora::DnssdStatus &status);
    void printError(const QString &message);
    // The transfer list (the stored history at start) and the receive folder.
    void printSnapshot();

private:
    void emitEvent(const QJsonObject &event, const QString &text);
    // One line already made: `json` in JSON mode, `text` otherwise.
    void emitLine(const QByteArray &json, const QString &text);
    void queueFlush();
    void flushOutput();
    void printOffer(const IncomingFileOffer &offer);
    void printTransfer(const TransferRecord &record);
    void printText(const IncomingTextMessage &message);
    void printReceivedFile(const ReceivedFile &file);

    TransferManager &m_manager;
    bool m_json;
    QTextStream m_out;
    bool m_flushQueued = false;
    TransferThrottle m_transfers;
};

} // namespace quillora
