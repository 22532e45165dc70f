// Command-line driver of the DNS-SD layer for the namespace tests:
//   dnssd_tool advertise NAME --interface IF [--txt k=v]... [--mode M] [--port N] [--seconds N]
//   dnssd_tool browse --interface IF [--seconds N] [--json] [--mode M] [--connect NAME]
// Prints one JSON object per line. Ends by itself after --seconds (default
// 60), on SIGTERM/SIGINT (advertisements are withdrawn), or with exit code 2
// when the listener or browser fails.

#include "protocol/dnssd/AvahiDnssdService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

using namespace quillora;

namespace {

// The handler writes to end 1 and the event loop watches end 0. It is global because a signal
// handler receives nothing but the signal number.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // A signal can interrupt the program anywhere, so the handler keeps to write(), which is
    // allowed there. Calling into Qt or allocating memory here could deadlock. The value of the
    // byte does not matter, only that the other end becomes readable.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void printJson(const QJsonObject &object)
{
    // The compact form has no line breaks, so each object stays on one line for readers that parse
    // line by line.
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks. Without the flush a waiting test would see an event
    // only much later or at exit.
    std::fflush(stdout);
}

QJsonObject statusJson(const char *event, const DnssdStatus &status)
{
    return {{QStringLiteral("event"), QString::fromLatin1(event)},
            {QStringLiteral("state"), dnssdStateName(status.state)},
            {QStringLiteral("error"), status.error}};
}

QJsonObject resultJson(const DnssdBrowseResult &result)
{
    QJsonArray addresses;
    for (const QHostAddress &address : result.endpoint.addresses)
        addresses.append(address.toString());
    // Null means that no TXT record is known, while an empty object means a record without
    // entries. Tests can tell the two apart.
    QJsonValue txt = QJsonValue::Null;
    if (result.txt) {
        QJsonObject map;
        for (auto it = result.txt->cbegin(); it != result.txt->cend(); ++it)
            map.insert(it.key(), it.value());
        txt = map;
    }
    return {{QStringLiteral("name"), result.endpoint.serviceName},
            {QStringLiteral("type"), result.endpoint.serviceType},
            {QStringLiteral("domain"), result.endpoint.domain},
            {QStringLiteral("interfaceIndex"), result.endpoint.interfaceIndex},
            {QStringLiteral("hostName"), result.endpoint.hostName},
            {QStringLiteral("addresses"), addresses},
            {QStringLiteral("port"), result.endpoint.port},
            {QStringLiteral("txt"), txt}};
}

void installSignalHandlers(QCoreApplication &app)
{
    // If the pair cannot be created, the handlers are not installed and the signals keep their
    // default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // Runs in the event loop, where Qt calls are allowed. Leaving the loop lets main() return
    // normally, so the service is destroyed in an orderly way instead of being cut off.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::exit(0); });
    // Installed last, so that the descriptors are valid and watched before the first signal can
    // reach the handler.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
}


// Reads the banner the advertiser sends, to prove the endpoint leads to it.
// Waits for the IPv4 address (listed first once known), so that tests know
// which address was used.
bool connectTo(const DnssdBrowseResult &result, QObject *context)
{
    // False tells the caller that nothing was started, so it tries again at the next change of the
    // result, when the IPv4 address may have come in.
    if (result.endpoint.addresses.isEmpty()
        || result.endpoint.addresses.constFirst().protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    auto *socket = new QTcpSocket(context);
    const QHostAddress address = result.endpoint.addresses.constFirst();
    // The socket is also the context object, so the connection ends with it. Address and result
    // are copied, because this runs long after connectTo() has returned.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, address, result] {
        // TCP may deliver the banner in pieces. Nothing is printed until the line is complete, and
        // the data stays in the socket until then.
        if (!socket->canReadLine())
            return;
        printJson({{QStringLiteral("event"), QStringLiteral("connected")},
                   {QStringLiteral("name"), result.endpoint.serviceName},
                   {QStringLiteral("address"), address.toString()},
                   {QStringLiteral("banner"), QString::fromUtf8(socket->readLine()).trimmed()}});
        // Deleted later and not at once, as this code runs inside a signal of the same socket.
        socket->deleteLater();
    });
    socket->connectToHost(address, result.endpoint.port);
    // True means that the attempt has begun, not that it succeeded. Success shows only in the
    // "connected" line.
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("advertise NAME | browse"));
    parser.addOption({QStringLiteral("interface"), QStringLiteral("Interface to use (repeatable)."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("txt"), QStringLiteral("TXT entry key=value (repeatable)."), QStringLiteral("entry")});
    parser.addOption({QStringLiteral("mode"), QStringLiteral("auto, system or embedded."), QStringLiteral("mode"), QStringLiteral("auto")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Fixed TCP port."), QStringLiteral("port"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Run time."), QStringLiteral("seconds"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("connect"), QStringLiteral("Connect to this service once found."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("JSON lines (always on).")});
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    DnssdOptions options;
    options.interfaces = parser.values(QStringLiteral("interface"));
    // Text that is not a number gives 0, the same as the default.
    options.port = quint16(parser.value(QStringLiteral("port")).toUInt());
    // Checks the mode and the command together: advertise needs exactly one name after it, and
    // anything other than the two commands is refused.
    if (!parseDnssdMode(parser.value(QStringLiteral("mode")), &options.mode)
        || (command == QLatin1String("advertise") && positional.size() != 2)
        || (command != QLatin1String("advertise") && command != QLatin1String("browse"))) {
        // Help goes to stderr, so that stdout carries nothing but JSON lines.
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 64;
    }
    if (options.interfaces.isEmpty()) {
        // Keep test traffic off interfaces nobody chose.
        std::fputs("--interface is required\n", stderr);
        return 64;
    }

    installSignalHandlers(app);
    // The time counts from here, before the service is started, but the exit can take effect only
    // once app.exec() runs. With 0 the program ends almost as soon as the loop starts.
    QTimer::singleShot(parser.value(QStringLiteral("seconds")).toInt() * 1000, &app, [] { QCoreApplication::exit(0); });

    // Created after the application object and therefore destroyed before it, while Qt is still
    // there for the shutdown.
    AvahiDnssdService service(options);
    auto reportBackend = [&service] {
        printJson({{QStringLiteral("event"), QStringLiteral("backend")},
                   {QStringLiteral("name"), service.backendName()},
                   {QStringLiteral("fallbackReason"), service.fallbackReason()}});
    };

    if (command == QLatin1String("advertise")) {
        const QString name = positional.at(1);
        TxtMap txt;
        // Splits at the first equals sign only, so "path=a=b" gives the key "path" and the value
        // "a=b". An entry without the sign becomes a key with an empty value.
        for (const QString &entry : parser.values(QStringLiteral("txt")))
            txt.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        // The signals are connected before startListener(), so that a state reported during the
        // start is printed too.
        QObject::connect(&service, &DnssdService::listenerStateChanged, &app, [&service](const DnssdStatus &status) {
            QJsonObject object = statusJson("listener", status);
            object.insert(QStringLiteral("port"), service.listenerPort());
            printJson(object);
            if (status.state == DnssdState::Failed)
                QCoreApplication::exit(2);
        });
        QObject::connect(&service, &DnssdService::incomingConnection, &app, [name](QTcpSocket *socket) {
            printJson({{QStringLiteral("event"), QStringLiteral("connection")},
                       {QStringLiteral("peer"), socket->peerAddress().toString()}});
            // The newline at the end is required: connectTo() prints nothing until it can read a
            // full line.
            socket->write("quillora-test " + name.toUtf8() + '\n');
            // The banner is the whole conversation, so the connection closes once data has gone
            // out. disconnectFromHost() still sends what is waiting, and the socket deletes itself
            // after the disconnect.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, &QTcpSocket::disconnectFromHost);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        service.startListener(name, txt);
    } else {
        const QString connectName = parser.value(QStringLiteral("connect"));
        // Shared because the flag has to outlive this block: the lambda that uses it runs later,
        // from the event loop.
        auto connected = std::make_shared<bool>(false);
        QObject::connect(&service, &DnssdService::browserStateChanged, &app, [](const DnssdStatus &status) {
            printJson(statusJson("browser", status));
            if (status.state == DnssdState::Failed)
                QCoreApplication::exit(2);
        });
        // Prints the whole visible set after each change, as the checks read it.
        auto visible = std::make_shared<QMap<QString, DnssdBrowseResult>>();
        // The map is ordered by service name, so the list comes out in the same order whatever
        // order the services were found in.
        const auto printVisible = [visible] {
            QJsonArray list;
            for (const DnssdBrowseResult &result : std::as_const(*visible))
                list.append(resultJson(result));
            printJson({{QStringLiteral("event"), QStringLiteral("results")}, {QStringLiteral("results"), list}});
        };
        QObject::connect(&service, &DnssdService::browseResultChanged, &app,
                         [&app, connectName, connected, visible, printVisible](const DnssdBrowseResult &result) {
                             // Keyed by service name, so an updated result replaces the earlier
                             // one instead of adding a second entry.
                             visible->insert(result.endpoint.serviceName, result);
                             // Tried on each change of the named service until one attempt has
                             // begun. After that the flag prevents a second connection.
                             if (!*connected && result.endpoint.serviceName == connectName)
                                 *connected = connectTo(result, &app);
                             printVisible();
                         });
        QObject::connect(&service, &DnssdService::browseResultRemoved, &app,
                         [visible, printVisible](const QString &serviceName) {
                             visible->remove(serviceName);
                             printVisible();
                         });
        service.startBrowser();
    }
    // Asked after the start, so this line can follow state lines printed during it. If no backend
    // has a name at this point, the line is left out.
    if (!service.backendName().isEmpty())
        reportBackend();
    return app.exec();
}
