/*
 * Turns requests and events of the control socket into single-line JSON and back, and cuts an
 * incoming byte stream into such lines. On the way out, an encode function builds an object tagged
 * with its "type" and ends it with a newline. On the way in, bytes go through LineBuffer::append,
 * then takeLine until it gives nothing, and the lines go to decodeAnyRequest for requests or
 * decodeEvent for answers. Both parse first, then branch on "type". A failure returns nothing and
 * writes the reason to *error, which must point to a string. Encoders and decoders agree on keys
 * by spelling alone, so a renamed key must change on both sides.
 */
#include "control/ControlProtocol.h"

#include "control/TransferEvents.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace quillora {
namespace ControlProtocol {
namespace {

// Shared by requests and events. A message without this key, or with a value that is not a string,
// reads as an empty type and ends as unknown.
const QString typeKey = QStringLiteral("type");

// Frames one message. Compact JSON has no raw line breaks, since those inside strings are written
// as escapes, so the newline added here is the only one and LineBuffer can split on it. Indented
// output would break a message into pieces.
QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The common first step of both decoders. It leaves *error alone on success, and arrays or bare
// values are refused even when they are valid JSON.
std::optional<QJsonObject> parseObject(const QByteArray &line, QString *error)
{
    // The size is checked before parsing, so an oversized line costs no parse. A line of exactly
    // maxLineBytes still passes.
    if (line.size() > maxLineBytes) {
        *error = QStringLiteral("message too long");
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

} // namespace

QByteArray encodeRequest(const SendRequest &request)
{
    // The list of files is written even when empty, while the optional fields below are left out
    // when unset; decodeSend reads a missing key as unset, so the request comes back equal.
    QJsonObject object{{typeKey, QStringLiteral("send")},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("files"), QJsonArray::fromStringList(request.files)},
                       {QStringLiteral("wait"), request.waitSeconds}};
    if (request.text)
        object.insert(QStringLiteral("text"), *request.text);
    if (request.to)
        object.insert(QStringLiteral("to"), *request.to);
    // Written only when true, because decodeSend takes a missing key as false.
    if (request.chooseDevice)
        object.insert(QStringLiteral("chooseDevice"), true);
    return line(object);
}

QByteArray encodeRequest(const ShowPanelRequest &)
{
    return line({{typeKey, QStringLiteral("show-panel")}, {QStringLiteral("version"), version}});
}

QByteArray encodeRequest(const ConnectRequest &request)
{
    return line({{typeKey, QStringLiteral("connect")},
                 {QStringLiteral("version"), version},
                 {QStringLiteral("host"), request.host},
                 {QStringLiteral("port"), int(request.port)}});
}

// Without "forget" the same request asks for the list, so an unset id must stay out of the object
// and not be sent as an empty string, which decodeDevices refuses.
QByteArray encodeRequest(const DevicesRequest &request)
{
    QJsonObject object{{typeKey, QStringLiteral("devices")}, {QStringLiteral("version"), version}};
    if (request.forget)
        object.insert(QStringLiteral("forget"), *request.forget);
    return line(object);
}

QByteArray encodeRequest(const OffersRequest &)
{
    return line({{typeKey, QStringLiteral("offers")}, {QStringLiteral("version"), version}});
}

QByteArray encodeRequest(const AnswerOffersRequest &request)
{
    return line({{typeKey, QStringLiteral("answer-offers")},
                 {QStringLiteral("version"), version},
                 {QStringLiteral("ids"), QJsonArray::fromStringList(request.ids)},
                 {QStringLiteral("accept"), request.accept}});
}

QByteArray encodeRequest(const VerifyRequest &request)
{
    QJsonObject object{{typeKey, QStringLiteral("verify")},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("answer"), request.answer},
                       {QStringLiteral("wait"), request.waitSeconds}};
    if (request.peer)
        object.insert(QStringLiteral("peer"), *request.peer);
    return line(object);
}

// Writes whatever is set and does not check that exactly one part is given; decodeVerifyReply
// refuses a reply with none or several.
QByteArray encodeRequest(const VerifyReplyRequest &request)
{
    QJsonObject object{{typeKey, QStringLiteral("verify-reply")}, {QStringLiteral("version"), version}};
    if (request.code)
        object.insert(QStringLiteral("code"), *request.code);
    // Tests whether a value is present, not the value: a confirmation of false is an answer too
    // and has to be sent.
    if (request.confirm)
        object.insert(QStringLiteral("confirm"), *request.confirm);
    if (request.cancel)
        object.insert(QStringLiteral("cancel"), true);
    return line(object);
}

QByteArray encodeRequest(const IdentityRequest &request)
{
    return line({{typeKey, QStringLiteral("identity")},
                 {QStringLiteral("version"), version},
                 {QStringLiteral("reset"), request.reset}});
}

QByteArray encodeRequest(const StatusRequest &)
{
    return line({{typeKey, QStringLiteral("status")}, {QStringLiteral("version"), version}});
}

namespace {

// Treats a missing or null "peer" as not given, but a null "answer" as an error. Whether a peer is
// required depends on "answer", so that check comes after both are read.
std::optional<VerifyRequest> decodeVerify(const QJsonObject &object, QString *error)
{
    VerifyRequest request;
    const QJsonValue peer = object.value(QStringLiteral("peer"));
    const QJsonValue answer = object.value(QStringLiteral("answer"));
    // An empty name or one above 1024 UTF-16 units falls through to the error below, so it is not
    // mistaken for a request without a peer.
    if (peer.isString() && !peer.toString().isEmpty() && peer.toString().size() <= 1024)
        request.peer = peer.toString();
    else if (!peer.isUndefined() && !peer.isNull()) {
        *error = QStringLiteral("\"peer\" must name a device");
        return std::nullopt;
    }
    if (!answer.isUndefined() && !answer.isBool()) {
        *error = QStringLiteral("\"answer\" must be true or false");
        return std::nullopt;
    }
    request.answer = answer.toBool(false);
    // A missing "wait" becomes 60 seconds, the same default as in VerifyRequest. Zero is allowed,
    // and so is the cap of 3600 itself.
    const double wait = object.value(QStringLiteral("wait")).toDouble(60);
    if (!std::isfinite(wait) || wait < 0 || wait > maxVerifyWaitSeconds) {
        *error = QStringLiteral("\"wait\" must be a number of seconds");
        return std::nullopt;
    }
    request.waitSeconds = wait;
    // Starting a check needs a device to start it with; an answering client may leave the peer out
    // and take a check from whichever device starts one.
    if (!request.answer && !request.peer) {
        *error = QStringLiteral("\"peer\" must name the device to verify");
        return std::nullopt;
    }
    return request;
}

// Reads the three possible parts one by one, then counts them. Unlike "peer" in decodeVerify, a
// null here is refused, not read as missing.
std::optional<VerifyReplyRequest> decodeVerifyReply(const QJsonObject &object, QString *error)
{
    VerifyReplyRequest request;
    const QJsonValue code = object.value(QStringLiteral("code"));
    const QJsonValue confirm = object.value(QStringLiteral("confirm"));
    const QJsonValue cancel = object.value(QStringLiteral("cancel"));
    // A code is a few digits, perhaps with spaces: anything longer is no code.
    if (code.isString() && code.toString().size() <= 64)
        request.code = code.toString();
    else if (!code.isUndefined()) {
        *error = QStringLiteral("\"code\" must be the code the other device shows");
        return std::nullopt;
    }
    if (confirm.isBool())
        request.confirm = confirm.toBool();
    else if (!confirm.isUndefined()) {
        *error = QStringLiteral("\"confirm\" must be true or false");
        return std::nullopt;
    }
    if (!cancel.isUndefined() && !cancel.isBool()) {
        *error = QStringLiteral("\"cancel\" must be true or false");
        return std::nullopt;
    }
    request.cancel = cancel.toBool(false);
    // Counts presence for code and confirm but the value for cancel. {"confirm": false} gives 0 +
    // 1 + 0 = 1 and passes; {"confirm": true, "cancel": true} gives 2 and {"cancel": false} gives
    // 0, and both are refused.
    if (int(request.code.has_value()) + int(request.confirm.has_value()) + int(request.cancel) != 1) {
        *error = QStringLiteral("a reply gives one of \"code\", \"confirm\" or \"cancel\"");
        return std::nullopt;
    }
    return request;
}

// All or nothing: one bad id refuses the whole answer, so no offer is answered from a half-valid
// list. Duplicate ids are kept as they come.
std::optional<AnswerOffersRequest> decodeAnswerOffers(const QJsonObject &object, QString *error)
{
    AnswerOffersRequest request;
    const QJsonValue ids = object.value(QStringLiteral("ids"));
    const QJsonValue accept = object.value(QStringLiteral("accept"));
    // An empty list is an error and does not mean all offers. The cap is inclusive, so 100000 ids
    // still pass.
    if (!ids.isArray() || ids.toArray().isEmpty() || ids.toArray().size() > maxAnsweredIds) {
        *error = QStringLiteral("\"ids\" must list the offers to answer");
        return std::nullopt;
    }
    for (const auto &id : ids.toArray()) {
        if (!id.isString() || id.toString().isEmpty()) {
            *error = QStringLiteral("\"ids\" must list the offers to answer");
            return std::nullopt;
        }
        request.ids.append(id.toString());
    }
    // There is no default here: a message that leaves "accept" out must neither accept nor decline
    // anything.
    if (!accept.isBool()) {
        *error = QStringLiteral("\"accept\" must be true or false");
        return std::nullopt;
    }
    request.accept = accept.toBool();
    return request;
}

std::optional<ConnectRequest> decodeConnect(const QJsonObject &object, QString *error)
{
    const QJsonValue host = object.value(QStringLiteral("host"));
    const QJsonValue port = object.value(QStringLiteral("port"));
    // The -1 stands in for a missing or non-numeric port and fails the range check below.
    const double portNumber = port.toDouble(-1);
    if (!host.isString() || host.toString().isEmpty() || host.toString().size() > 1024) {
        *error = QStringLiteral("\"host\" must name a host");
        return std::nullopt;
    }
    // The range is tested before the casts, so int() never sees a value it can't hold. The last
    // test refuses fractions: 80.5 becomes 80, which differs from 80.5, while 80.0 passes.
    if (!port.isDouble() || portNumber < 1 || portNumber > 65535 || portNumber != double(int(portNumber))) {
        *error = QStringLiteral("\"port\" must be a port number from 1 to 65535");
        return std::nullopt;
    }
    return ConnectRequest{host.toString(), quint16(portNumber)};
}

// An empty string is refused and not read as unset; otherwise a client that meant to forget a
// device would get the list instead.
std::optional<DevicesRequest> decodeDevices(const QJsonObject &object, QString *error)
{
    DevicesRequest request;
    const QJsonValue forget = object.value(QStringLiteral("forget"));
    if (forget.isString() && !forget.toString().isEmpty())
        request.forget = forget.toString();
    else if (!forget.isUndefined() && !forget.isNull()) {
        *error = QStringLiteral("\"forget\" must name a device");
        return std::nullopt;
    }
    return request;
}

// Checks the fields in order and reports the first problem. Missing fields keep the defaults of
// SendRequest, and only the last check looks at the request as a whole.
std::optional<SendRequest> decodeSend(const QJsonObject &object, QString *error)
{
    // Returns std::nullopt itself, which converts to the function's optional result, so a check
    // can set the error and leave in one statement.
    auto fail = [error](const QString &text) {
        *error = text;
        return std::nullopt;
    };

    SendRequest request;
    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!files.isUndefined() && !files.isArray())
        return fail(QStringLiteral("\"files\" must be a list of paths"));
    // A missing "files" gives an empty array and skips the loop; a request with only a text is
    // valid.
    for (const auto &file : files.toArray()) {
        // A value that is not a string turns into an empty path here, which is why the type is
        // tested as well. Cleaning comes after the test and resolves "." and ".." by text alone:
        // "/home/a/../b.txt" is stored as "/home/b.txt".
        const QString path = file.toString();
        // The server runs elsewhere: a relative path would name another file.
        if (!file.isString() || !QDir::isAbsolutePath(path))
            return fail(QStringLiteral("file paths must be absolute"));
        request.files.append(QDir::cleanPath(path));
    }
    // Trimming serves only the test for blankness. The text is stored with its own leading and
    // trailing spaces and line breaks.
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (text.isString() && !text.toString().trimmed().isEmpty())
        request.text = text.toString();
    else if (!text.isUndefined() && !text.isNull())
        return fail(QStringLiteral("\"text\" must be a text that is not blank"));
    // An empty name is an error, so that it can't widen the send from one device to no named
    // device.
    const QJsonValue to = object.value(QStringLiteral("to"));
    if (to.isString() && !to.toString().isEmpty())
        request.to = to.toString();
    else if (!to.isUndefined() && !to.isNull())
        return fail(QStringLiteral("\"to\" must name a device"));
    // A missing "wait" becomes 10 seconds; the upper limit is one day, 86400 seconds, inclusive.
    const double wait = object.value(QStringLiteral("wait")).toDouble(10);
    if (!std::isfinite(wait) || wait < 0 || wait > 24 * 3600)
        return fail(QStringLiteral("\"wait\" must be a number of seconds"));
    request.waitSeconds = wait;
    const QJsonValue chooseDevice = object.value(QStringLiteral("chooseDevice"));
    if (!chooseDevice.isUndefined() && !chooseDevice.isNull() && !chooseDevice.isBool())
        return fail(QStringLiteral("\"chooseDevice\" must be true or false"));
    request.chooseDevice = chooseDevice.toBool(false);
    // Either files or a text is enough, and both may be given. By now a blank text has already
    // been refused, so a set text has content.
    if (request.files.isEmpty() && !request.text)
        return fail(QStringLiteral("nothing to send"));
    return request;
}

} // namespace

// Checks type, then version, then the fields. An unknown type is therefore reported as such even
// when its version is also wrong.
std::optional<Request> decodeAnyRequest(const QByteArray &bytes, QString *error)
{
    const auto object = parseObject(bytes, error);
    if (!object)
        return std::nullopt;
    // A new request type needs an entry in this list and a branch below. With the entry alone it
    // would reach the last line and be decoded as a send.
    const QString type = object->value(typeKey).toString();
    if (type != QLatin1String("send") && type != QLatin1String("connect") && type != QLatin1String("devices")
        && type != QLatin1String("show-panel") && type != QLatin1String("offers")
        && type != QLatin1String("answer-offers") && type != QLatin1String("verify")
        && type != QLatin1String("verify-reply") && type != QLatin1String("identity")
        && type != QLatin1String("status")) {
        *error = QStringLiteral("unknown request");
        return std::nullopt;
    }
    // A missing version, or one that is not a whole number, reads as 0 and is refused like any
    // other mismatch.
    if (object->value(QStringLiteral("version")).toInt() != version) {
        *error = QStringLiteral("unsupported protocol version");
        return std::nullopt;
    }
    // Turns an optional of one request type into an optional of the variant. When it is empty, the
    // decoder that returned it has already set *error, so nothing is written here.
    const auto widen = [](auto request) -> std::optional<Request> {
        if (!request)
            return std::nullopt;
        return Request(std::move(*request));
    };
    if (type == QLatin1String("connect"))
        return widen(decodeConnect(*object, error));
    if (type == QLatin1String("devices"))
        return widen(decodeDevices(*object, error));
    if (type == QLatin1String("show-panel"))
        return Request(ShowPanelRequest{});
    if (type == QLatin1String("offers"))
        return Request(OffersRequest{});
    if (type == QLatin1String("status"))
        return Request(StatusRequest{});
    if (type == QLatin1String("answer-offers"))
        return widen(decodeAnswerOffers(*object, error));
    if (type == QLatin1String("verify"))
        return widen(decodeVerify(*object, error));
    // Decoded in place because it has one field. A missing "reset" means false, so a plain
    // identity request never asks for the key to be replaced; null or another type is an error.
    if (type == QLatin1String("identity")) {
        const QJsonValue reset = object->value(QStringLiteral("reset"));
        if (!reset.isUndefined() && !reset.isBool()) {
            *error = QStringLiteral("\"reset\" must be true or false");
            return std::nullopt;
        }
        return Request(IdentityRequest{reset.toBool(false)});
    }
    if (type == QLatin1String("verify-reply"))
        return widen(decodeVerifyReply(*object, error));
    // Only "send" is left here, since the list above let no other type through.
    return widen(decodeSend(*object, error));
}

// Decodes fully before looking at the type: a malformed "connect" reports its own field error, and
// a valid one reports "unknown request".
std::optional<SendRequest> decodeRequest(const QByteArray &bytes, QString *error)
{
    auto request = decodeAnyRequest(bytes, error);
    if (!request)
        return std::nullopt;
    if (!std::holds_alternative<SendRequest>(*request)) {
        *error = QStringLiteral("unknown request");
        return std::nullopt;
    }
    return std::get<SendRequest>(std::move(*request));
}


// Does not go through line(), so it adds the newline itself and passes the type key spelled out;
// that spelling has to match typeKey, by which decodeEvent finds the type.
QByteArray encodeTransfer(const TransferUpdate &update)
{
    // Several lines per file of a send: written directly, not through QJsonObject.
    return transferEventJson(update, QLatin1StringView("type"), QLatin1StringView("transfer")) + '\n';
}

// A missing "error" means the text was sent; decodeEvent reads it back as an empty string.
QByteArray encodeText(const QString &peerName, const QString &error)
{
    QJsonObject object{{typeKey, QStringLiteral("text")}, {QStringLiteral("peerName"), peerName}};
    if (!error.isEmpty())
        object.insert(QStringLiteral("error"), error);
    return line(object);
}

// decodeEvent accepts exit codes from 0 to 3 only, so a new code needs that range widened too.
QByteArray encodeResult(const SendOutcome &outcome)
{
    return line({{typeKey, QStringLiteral("result")},
                 {QStringLiteral("exitCode"), outcome.exitCode},
                 {QStringLiteral("errors"), QJsonArray::fromStringList(outcome.errors)}});
}

QByteArray encodePeer(const QString &peerId, const QString &peerName)
{
    return line({{typeKey, QStringLiteral("peer")}, {QStringLiteral("id"), peerId}, {QStringLiteral("name"), peerName}});
}

// Encodes a list of one device and lifts the object out of the array, so the event follows the
// stored form without a second list of fields. The type tag is added last, and decodeEvent removes
// it again.
QByteArray encodeDevice(const KnownDevice &device)
{
    // The stored form of one device, which the decoder checks strictly.
    QJsonObject object = QJsonDocument::fromJson(KnownDevices::encode({device})).array().first().toObject();
    object.insert(typeKey, QStringLiteral("device"));
    return line(object);
}

// The size travels as a double, which is exact up to 2^53 bytes; above that it may be rounded to a
// nearby value.
QByteArray encodeOffer(const OfferListing &offer)
{
    return line({{typeKey, QStringLiteral("offer")},
                 {QStringLiteral("id"), offer.id},
                 {QStringLiteral("batchId"), offer.batchId},
                 {QStringLiteral("name"), offer.name},
                 {QStringLiteral("size"), double(offer.size)},
                 {QStringLiteral("mimeType"), offer.mimeType},
                 {QStringLiteral("peerName"), offer.peerName}});
}

// Carries no type tag, so the object can also be used outside the event line; encodeVerification
// adds the tag. An empty code or failure is left out and reads back as empty.
QJsonObject verificationJson(const VerificationUpdate &update)
{
    QJsonObject object{{QStringLiteral("id"), update.id},
                       {QStringLiteral("peerId"), update.peerId},
                       {QStringLiteral("peerName"), update.peerName},
                       {QStringLiteral("startedHere"), update.startedHere},
                       {QStringLiteral("step"), update.step},
                       {QStringLiteral("wrongCodes"), update.wrongCodes},
                       {QStringLiteral("triesLeft"), update.triesLeft}};
    if (!update.code.isEmpty())
        object.insert(QStringLiteral("code"), update.code);
    if (!update.failure.isEmpty())
        object.insert(QStringLiteral("failure"), update.failure);
    return object;
}

QByteArray encodeVerification(const VerificationUpdate &update)
{
    QJsonObject object = verificationJson(update);
    object.insert(typeKey, QStringLiteral("verification"));
    return line(object);
}

// The request and its answer share the type name "identity", as do those of "status". Only the
// direction tells them apart, so each line must go to the decoder for its side.
QByteArray encodeIdentity(const IdentityListing &identity)
{
    return line({{typeKey, QStringLiteral("identity")},
                 {QStringLiteral("fingerprint"), identity.fingerprint},
                 {QStringLiteral("keyFile"), identity.keyFile}});
}

namespace {

// The steps decodeEvent accepts. A new step must be added here or its events are refused, and a
// final one also in VerificationUpdate::isFinished.
const QStringList verificationSteps{QStringLiteral("waiting"), QStringLiteral("typeCode"),
                                    QStringLiteral("showCode"), QStringLiteral("confirm"),
                                    QStringLiteral("verified"), QStringLiteral("failed")};

} // namespace

QByteArray encodeStatus(quint16 listeningPort)
{
    return line({{typeKey, QStringLiteral("status")}, {QStringLiteral("port"), int(listeningPort)}});
}

// The kind tells which fields of the event are filled; the rest keep their defaults. It is set
// only after the checks of its branch, and a failed check returns no event at all. Events carry no
// version, so none is checked.
std::optional<Event> decodeEvent(const QByteArray &bytes, QString *error)
{
    const auto object = parseObject(bytes, error);
    if (!object)
        return std::nullopt;
    const QString type = object->value(typeKey).toString();
    Event event;
    if (type == QLatin1String("transfer")) {
        const auto update = transferFromJson(*object);
        if (!update) {
            *error = QStringLiteral("incomplete transfer event");
            return std::nullopt;
        }
        event.kind = Event::Kind::transfer;
        event.transfer = *update;
    } else if (type == QLatin1String("text")) {
        event.kind = Event::Kind::text;
        event.peerName = object->value(QStringLiteral("peerName")).toString();
        event.error = object->value(QStringLiteral("error")).toString();
    } else if (type == QLatin1String("result")) {
        // A missing or non-integer exit code becomes -1 and is refused, so a broken result can't
        // pass for success, which a default of 0 would allow.
        const int exitCode = object->value(QStringLiteral("exitCode")).toInt(-1);
        if (exitCode < 0 || exitCode > 3) {
            *error = QStringLiteral("incomplete result");
            return std::nullopt;
        }
        event.kind = Event::Kind::result;
        event.outcome.exitCode = exitCode;
        for (const auto &line : object->value(QStringLiteral("errors")).toArray())
            event.outcome.errors.append(line.toString());
    } else if (type == QLatin1String("peer")) {
        event.kind = Event::Kind::peer;
        event.peerId = object->value(QStringLiteral("id")).toString();
        event.peerName = object->value(QStringLiteral("name")).toString();
    } else if (type == QLatin1String("device")) {
        // Undoes encodeDevice: the tag is no part of the stored form, so it is taken off a copy,
        // and the object is wrapped in an array because the decoder reads a list.
        QJsonObject stored = *object;
        stored.remove(typeKey);
        const auto devices = KnownDevices::decode(QJsonDocument(QJsonArray{stored}).toJson(QJsonDocument::Compact));
        // A list that decodes but does not hold exactly one device is refused too; this also keeps
        // first() from running on an empty list.
        if (!devices || devices->size() != 1) {
            *error = QStringLiteral("incomplete device event");
            return std::nullopt;
        }
        event.kind = Event::Kind::device;
        event.device = devices->first();
    } else if (type == QLatin1String("offer")) {
        // Only the id and the size are required, since an offer can't be answered without its id.
        // The other fields read as empty when missing.
        const QJsonValue id = object->value(QStringLiteral("id"));
        // Negative sizes are refused, while those from 9.2e18 up are set to the largest qint64.
        // The limit lies just below 2^63, about 9.22e18, so the cast never gets a value out of
        // range.
        const QJsonValue size = object->value(QStringLiteral("size"));
        if (!id.isString() || id.toString().isEmpty() || !size.isDouble() || size.toDouble() < 0) {
            *error = QStringLiteral("incomplete offer event");
            return std::nullopt;
        }
        event.kind = Event::Kind::offer;
        event.offer.id = id.toString();
        event.offer.batchId = object->value(QStringLiteral("batchId")).toString();
        event.offer.name = object->value(QStringLiteral("name")).toString();
        // Sizes come from a peer; a double near 2^63 would not fit back.
        event.offer.size = size.toDouble() >= 9.2e18 ? std::numeric_limits<qint64>::max() : qint64(size.toDouble());
        event.offer.mimeType = object->value(QStringLiteral("mimeType")).toString();
        event.offer.peerName = object->value(QStringLiteral("peerName")).toString();
    } else if (type == QLatin1String("identity")) {
        event.kind = Event::Kind::identity;
        event.identity.fingerprint = object->value(QStringLiteral("fingerprint")).toString();
        event.identity.keyFile = object->value(QStringLiteral("keyFile")).toString();
    } else if (type == QLatin1String("verification")) {
        // A missing step reads as an empty string, which is not in the list, so it is refused like
        // an unknown one.
        const QString step = object->value(QStringLiteral("step")).toString();
        const QJsonValue id = object->value(QStringLiteral("id"));
        if (!id.isString() || !verificationSteps.contains(step)) {
            *error = QStringLiteral("incomplete verification event");
            return std::nullopt;
        }
        event.kind = Event::Kind::verification;
        VerificationUpdate &update = event.verification;
        update.id = id.toString();
        update.peerId = object->value(QStringLiteral("peerId")).toString();
        update.peerName = object->value(QStringLiteral("peerName")).toString();
        // From here on missing fields fall back to false, empty or 0 and do not fail the event.
        update.startedHere = object->value(QStringLiteral("startedHere")).toBool();
        update.step = step;
        update.code = object->value(QStringLiteral("code")).toString();
        update.failure = object->value(QStringLiteral("failure")).toString();
        update.wrongCodes = object->value(QStringLiteral("wrongCodes")).toInt();
        update.triesLeft = object->value(QStringLiteral("triesLeft")).toInt();
    } else if (type == QLatin1String("status")) {
        // Unlike the port in decodeConnect, 0 is valid here: encodeStatus sends it when the
        // instance is not listening. Fractions are refused in the same way.
        const QJsonValue port = object->value(QStringLiteral("port"));
        const double number = port.toDouble(-1);
        if (!port.isDouble() || number < 0 || number > 65535 || number != double(int(number))) {
            *error = QStringLiteral("incomplete status event");
            return std::nullopt;
        }
        event.kind = Event::Kind::status;
        event.listeningPort = quint16(number);
    } else {
        *error = QStringLiteral("unknown event");
        return std::nullopt;
    }
    return event;
}

} // namespace ControlProtocol

// Measures the lines one by one, so several short lines may together exceed the cap. Once it
// returns false it ignores further data, and the connection's stream can't be picked up again with
// this buffer.
bool LineBuffer::append(const QByteArray &data)
{
    if (m_overflowed)
        return false;
    m_buffer.append(data);
    // Only the unfinished tail counts against the cap; complete lines are
    // taken out by the reader.
    const qsizetype lastNewline = m_buffer.lastIndexOf('\n');
    // Without a newline lastNewline is -1, so the tail is the whole buffer. With a cap of 5, "abc"
    // + newline + "defghi" has its newline at 3 and 10 bytes in all: the tail is 10 - 4 = 6, which
    // is too long.
    const qsizetype tail = m_buffer.size() - (lastNewline + 1);
    qsizetype longest = tail;
    // Complete lines are measured too, because a long line can arrive together with its newline
    // and would then leave no long tail. The newline itself is not counted.
    for (qsizetype start = 0, end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1)
        longest = std::max(longest, end - start);
    // Clearing frees the memory and also drops complete lines not yet taken, so takeLine gives
    // nothing from then on.
    if (longest > m_maxLineBytes) {
        m_overflowed = true;
        m_buffer.clear();
        return false;
    }
    return true;
}

// Takes one line per call. One append can bring several lines, so the reader has to call this
// until it returns nothing. An empty line comes back as an empty array, which is not the same as
// no line.
std::optional<QByteArray> LineBuffer::takeLine()
{
    const qsizetype end = m_buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    // The line is copied out before the buffer is cut. From "ab" + newline + "cd" this returns
    // "ab", and removing 2 + 1 bytes leaves "cd" to be completed by a later append.
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    return line;
}

} // namespace quillora
