#include "control/ControlClient.h"

#include "control/ControlSocketPath.h"

#include <QEventLoop>
#include <QTimer>

namespace quillora {

ControlClient::ControlClient(QObject *parent)
    : QObject(parent)
{
    connect(&m_socket, &QLocalSocket::readyRead, this, &ControlClient::readEvents);
    connect(&m_socket, &QLocalSocket::disconnected, this, &ControlClient::handleDisconnected);
}

bool ControlClient::connectToInstance(const QString &path)
{
    if (path.isEmpty() || !isOwnSocketFile(path))
        return false;
    m_socket.connectToServer(path);
    if (!m_socket.waitForConnected(2000))
        return false;
    if (!peerIsSameUser(m_socket.socketDescriptor())) {
        m_socket.abort();
        return false;
    }
    return true;
}

void ControlClient::send(const ControlProtocol::SendRequest &request)
{
    m_socket.write(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::ConnectRequest &request)
{
    m_socket.write(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::DevicesRequest &request)
{
    m_socket.write(ControlProtocol::encodeRequest(request));
}

void ControlClient::send(const ControlProtocol::ShowPanelRequest &request)
{
    m_socket.write(ControlProtocol::encodeRequest(request));
}

std::optional<SendOutcome> ControlClient::askToShowPanel(const QString &path, std::chrono::milliseconds limit)
{
    ControlClient client;
    if (!client.connectToInstance(path))
        return std::nullopt;
    std::optional<SendOutcome> outcome;
    QEventLoop loop;
    connect(&client, &ControlClient::finished, &loop, [&](const SendOutcome &result) {
        outcome = result;
        loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    client.send(ControlProtocol::ShowPanelRequest{});
    loop.exec();
    if (!outcome)
        return SendOutcome{SendOutcome::failed, {QStringLiteral("the running Quillora did not answer")}};
    return outcome;
}

void ControlClient::readEvents()
{
    if (!m_buffer.append(m_socket.readAll())) {
        finish({SendOutcome::failed, {QStringLiteral("the running Quillora sent an overlong message")}});
        return;
    }
    while (const auto line = m_buffer.takeLine()) {
        QString error;
        const auto event = ControlProtocol::decodeEvent(*line, &error);
        if (!event) {
            finish({SendOutcome::failed, {QStringLiteral("the running Quillora sent a bad message: ") + error}});
            return;
        }
        switch (event->kind) {
        case ControlProtocol::Event::Kind::transfer:
            Q_EMIT transferChanged(event->transfer);
            break;
        case ControlProtocol::Event::Kind::text:
            Q_EMIT textFinished(event->peerName, event->error);
            break;
        case ControlProtocol::Event::Kind::peer:
            Q_EMIT peerConnected(event->peerId, event->peerName);
            break;
        case ControlProtocol::Event::Kind::device:
            Q_EMIT deviceListed(event->device);
            break;
        case ControlProtocol::Event::Kind::result:
            finish(event->outcome);
            return;
        }
    }
}

void ControlClient::handleDisconnected()
{
    // finish() closes the socket itself, which reports here again.
    if (m_finished)
        return;
    // Lines that arrived with the close still count.
    readEvents();
    finish({SendOutcome::failed, {QStringLiteral("the running Quillora ended before the transfers did")}});
}

void ControlClient::finish(const SendOutcome &outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_socket.abort();
    Q_EMIT finished(outcome);
}

} // namespace quillora
