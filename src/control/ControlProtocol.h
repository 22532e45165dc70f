#pragma once

#include "control/TransferUpdate.h"
#include "engine/KnownDevices.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillora {

// The local control socket between `quillora send` and a running instance:
// one JSON object per line, UTF-8. The client sends one "send" request; the
// server answers with "transfer" and "text" events and ends with one
// "result", then closes. Lines longer than maxLineBytes are refused.
// Besides "send": "connect" (dial an address; a "peer" event names the
// device that answered), "devices" (one "device" event per remembered
// device, or forgets one), "show-panel" (an instance with a panel, the
// desktop app, opens it; a later start of the desktop app asks this),
// "offers" (one "offer" event per offer waiting for an answer, in the order
// they came), "answer-offers" (accepts or declines offers, each named by
// its id or by its batch's id) and "status" (one "status" event: the TCP
// port the instance listens on, which differs from the default when that
// was taken at its start). "verify" runs one check of a verification
// code (see VerifyRequest): the server streams a "verification" event per
// step, the client answers with "verify-reply" lines on the same
// connection, and the "result" comes once the check ended.
namespace ControlProtocol {

inline constexpr int version = 1;
// Room for thousands of absolute paths and a text of 10,000 characters.
inline constexpr qsizetype maxLineBytes = qsizetype{4} * 1024 * 1024;
// The socket's file name in the user's runtime directory.
inline constexpr const char *socketName = "quillora-control";

struct SendRequest
{
    QStringList files; // absolute paths
    std::optional<QString> text;
    std::optional<QString> to; // peer id or name
    double waitSeconds = 10;
    // The files go to the device the user picks in the panel (directly when
    // one is connected), not to every device. Only an instance with a panel
    // asks; others send as usual.
    bool chooseDevice = false;

    bool operator==(const SendRequest &) const = default;
};

struct ConnectRequest
{
    QString host; // a name or an address
    quint16 port = 0;

    bool operator==(const ConnectRequest &) const = default;
};

struct DevicesRequest
{
    std::optional<QString> forget; // a device id; nothing: list them

    bool operator==(const DevicesRequest &) const = default;
};

struct ShowPanelRequest
{
    bool operator==(const ShowPanelRequest &) const = default;
};

struct OffersRequest
{
    bool operator==(const OffersRequest &) const = default;
};

struct StatusRequest
{
    bool operator==(const StatusRequest &) const = default;
};

struct AnswerOffersRequest
{
    QStringList ids; // offer ids and batch ids
    bool accept = false;

    bool operator==(const AnswerOffersRequest &) const = default;
};

// Starts a check with a device (answer false: this device's user types the
// code the device shows), or waits for one another device starts with this
// one (answer true: this device shows the code, from peer when given).
struct VerifyRequest
{
    std::optional<QString> peer; // peer id, row id or name
    bool answer = false;
    double waitSeconds = 60; // answer: how long to wait for a check to come

    bool operator==(const VerifyRequest &) const = default;
};

// The user's part of a running check, on the connection that runs it:
// exactly one of a typed code, a confirmation, or cancel.
struct VerifyReplyRequest
{
    std::optional<QString> code;
    std::optional<bool> confirm;
    bool cancel = false;

    bool operator==(const VerifyReplyRequest &) const = default;
};

// Shows this device's identity ("identity" event), replacing its key first
// when reset is set.
struct IdentityRequest
{
    bool reset = false;

    bool operator==(const IdentityRequest &) const = default;
};

// The longest an answering client may wait for a check to come.
inline constexpr double maxVerifyWaitSeconds = 3600;

// The most ids one answer may name: a batch id answers a whole drop.
inline constexpr qsizetype maxAnsweredIds = 100000;

using Request = std::variant<SendRequest, ConnectRequest, DevicesRequest, ShowPanelRequest, OffersRequest,
                             AnswerOffersRequest, VerifyRequest, VerifyReplyRequest, IdentityRequest,
                             StatusRequest>;

QByteArray encodeRequest(const SendRequest &request);
QByteArray encodeRequest(const ConnectRequest &request);
QByteArray encodeRequest(const DevicesRequest &request);
QByteArray encodeRequest(const ShowPanelRequest &request);
QByteArray encodeRequest(const OffersRequest &request);
QByteArray encodeRequest(const AnswerOffersRequest &request);
QByteArray encodeRequest(const VerifyRequest &request);
QByteArray encodeRequest(const VerifyReplyRequest &request);
QByteArray encodeRequest(const IdentityRequest &request);
QByteArray encodeRequest(const StatusRequest &request);
// Nothing, with *error set, for a line that is no usable request.
std::optional<Request> decodeAnyRequest(const QByteArray &line, QString *error);
// The same, accepting only "send".
std::optional<SendRequest> decodeRequest(const QByteArray &line, QString *error);

QByteArray encodeTransfer(const TransferUpdate &update);
QByteArray encodeText(const QString &peerName, const QString &error);
QByteArray encodeResult(const SendOutcome &outcome);
QByteArray encodePeer(const QString &peerId, const QString &peerName);
QByteArray encodeDevice(const KnownDevice &device);
// listeningPort 0: not listening (no network yet).
QByteArray encodeStatus(quint16 listeningPort);

// An offer waiting for an answer, as the "offer" event carries it.
struct OfferListing
{
    QString id;
    QString batchId; // shared by the offers of one drop
    QString name;
    qint64 size = 0;
    QString mimeType;
    QString peerName;

    bool operator==(const OfferListing &) const = default;
};
QByteArray encodeOffer(const OfferListing &offer);

// One step of a check, as the "verification" event carries it. step is one
// of "waiting", "typeCode", "showCode", "confirm", "verified", "failed".
struct VerificationUpdate
{
    QString id;
    QString peerId;
    QString peerName;
    bool startedHere = false;
    QString step;
    QString code; // six digits, only while this device shows it
    QString failure;
    int wrongCodes = 0;
    int triesLeft = 0;

    bool isFinished() const { return step == QLatin1String("verified") || step == QLatin1String("failed"); }
    bool operator==(const VerificationUpdate &) const = default;
};
QByteArray encodeVerification(const VerificationUpdate &update);
QJsonObject verificationJson(const VerificationUpdate &update);

// This device's identity: its key's fingerprint (64 hex digits; empty when
// it has no key) and the file that holds the key. Never the key itself.
struct IdentityListing
{
    QString fingerprint;
    QString keyFile;

    bool operator==(const IdentityListing &) const = default;
};
QByteArray encodeIdentity(const IdentityListing &identity);

// One decoded server line.
struct Event
{
    enum class Kind { transfer, text, result, peer, device, offer, verification, identity, status };
    Kind kind = Kind::result;
    TransferUpdate transfer;
    QString peerName; // text, peer
    QString peerId;   // peer
    QString error;    // text: empty when sent
    SendOutcome outcome;
    KnownDevice device;
    OfferListing offer;
    VerificationUpdate verification;
    IdentityListing identity;
    quint16 listeningPort = 0; // status
};
std::optional<Event> decodeEvent(const QByteArray &line, QString *error);

} // namespace ControlProtocol

// Cuts a byte stream into lines, refusing any line above a cap so that a
// peer cannot make the reader buffer without bound.
class LineBuffer
{
public:
    explicit LineBuffer(qsizetype maxLineBytes)
        : m_maxLineBytes(maxLineBytes)
    {
    }

    // Appends data; false once a line has grown beyond the cap (the buffer
    // is then useless and stays so).
    bool append(const QByteArray &data);
    // The next complete line without its "\n", if any.
    std::optional<QByteArray> takeLine();
    bool overflowed() const { return m_overflowed; }

private:
    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    bool m_overflowed = false;
};

} // namespace quillora
