// quillora-flood: one connection that says hello and then sends COUNT offers
// or texts in one go, followed by a hello with another peer id, which makes
// the receiving side close the connection once it has handled everything
// before it. Prints the seconds from the first byte sent to that close.
// With --dump FILE it only writes the bytes it would send, for a baseline.
//
// Usage: quillora-flood --host ADDRESS --port N --kind offers|texts --count N [--dump FILE]
#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTextStream>

#include <cstdio>

using namespace quillora;

namespace {

ControlMessage hello(const QString &peerId)
{
    ControlMessage message;
    message.type = MessageType::hello;
    message.peerId = peerId;
    message.peerName = QStringLiteral("Flood");
    return message;
}

QByteArray floodBytes(const QString &kind, int count)
{
    const QString run = QString::number(QCoreApplication::applicationPid());
    QByteArray bytes = makeControlFrame(hello(QStringLiteral("Flood-") + run));
    for (int i = 0; i < count; ++i) {
        ControlMessage message;
        const QString id = QStringLiteral("%1-%2").arg(run).arg(i);
        if (kind == QLatin1String("offers")) {
            message.type = MessageType::fileOffer;
            message.transferId = id;
            message.name = QStringLiteral("flood-%1.bin").arg(i);
            message.size = 1024;
            message.mimeType = QStringLiteral("application/octet-stream");
        } else {
            message.type = MessageType::textMessage;
            message.messageId = id;
            message.text = QStringLiteral("flood text %1").arg(i);
        }
        bytes.append(makeControlFrame(message));
    }
    bytes.append(makeControlFrame(hello(QStringLiteral("Other-") + run)));
    return bytes;
}

int fail(const QString &message)
{
    QTextStream(stderr) << "quillora-flood: " << message << '\n';
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString host, kind, dump;
    quint16 port = 0;
    int count = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString &name = args.at(i), &value = args.at(i + 1);
        if (name == QLatin1String("--host"))
            host = value;
        else if (name == QLatin1String("--port"))
            port = quint16(value.toUInt());
        else if (name == QLatin1String("--kind"))
            kind = value;
        else if (name == QLatin1String("--count"))
            count = value.toInt();
        else if (name == QLatin1String("--dump"))
            dump = value;
    }
    if ((kind != QLatin1String("offers") && kind != QLatin1String("texts")) || count < 0)
        return fail(QStringLiteral("--kind offers|texts --count N needed"));
    const QByteArray bytes = floodBytes(kind, count);
    if (!dump.isEmpty()) {
        QFile file(dump);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? 0 : fail(file.errorString());
    }

    QTcpSocket socket;
    socket.connectToHost(QHostAddress(host), port);
    if (!socket.waitForConnected(5000))
        return fail(socket.errorString());
    QElapsedTimer clock;
    clock.start();
    socket.write(bytes);
    // Bounded: gives up after two minutes.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 120000) {
        socket.waitForReadyRead(100);
        socket.readAll();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (socket.state() == QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("the connection was not closed within 120 s"));
    std::printf("%.3f\n", seconds);
    return 0;
}
