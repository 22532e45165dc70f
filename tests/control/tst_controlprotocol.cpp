/*
 * Checks that control requests and events come back equal after being encoded to one JSON line and
 * decoded again, and that unusable lines are refused. Round trips follow one path: encode, take
 * off the trailing newline, decode, compare whole values or fields. Test functions with a `_data`
 * twin run once per row of that table. Transfer and received-file lines are also compared byte for
 * byte with QJsonDocument's output, and LineBuffer is tested by itself with small caps. No engine
 * or socket takes part, so the tests share no state.
 */
#include "control/ControlProtocol.h"
#include "control/TransferEvents.h"

#include <QJsonDocument>

#include <QTest>

using namespace quillora;

// Qt Test keeps table cells as QVariant, so the request variant has to be a known metatype before
// it can be a column. The macro must stand at global scope, ahead of the first addColumn and
// QFETCH that use the type.
Q_DECLARE_METATYPE(quillora::ControlProtocol::Request)

class ControlProtocolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Transfer lines are written directly rather than through QJsonObject;
    // scripts read them, so they stay byte for byte what QJsonDocument writes.
    void transferLinesAreWhatQJsonDocumentWrites_data()
    {
        // Rows stream their cells in this column order, and Qt Test checks the types at run time.
        // That is why sizes are written as qint64(...) and states as int: a plain 3 in the size
        // column would abort the test.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("peerName");
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("size");
        const auto waiting = int(TransferStateKind::waiting);
        const auto transferring = int(TransferStateKind::transferring);
        const auto failed = int(TransferStateKind::failed);
        QTest::newRow("plain") << "a.txt" << "Studio" << 0.0 << waiting << qint64(10240);
        // -1 stands for a size that is not known, while 0 in the next row is a real size. Both
        // have to match, so the writer can't treat the two as the same case.
        QTest::newRow("no size") << "a.txt" << "Studio" << 1.0 << int(TransferStateKind::completed) << qint64(-1);
        QTest::newRow("half") << "a.txt" << "Studio" << 0.5 << transferring << qint64(0);
        // 1.0 / 3 has no exact decimal form, so this row catches a writer that rounds to a fixed
        // number of digits or prints more of them than QJsonDocument does.
        QTest::newRow("a third") << "a" << "b" << 1.0 / 3 << transferring << qint64(3);
        QTest::newRow("tiny progress") << "a" << "b" << 0.0001 << transferring << qint64(1);
        // The leading qint64(50) makes the whole product 64-bit: 50 * 1024 * 1024 * 1024 is
        // 53687091200, which would overflow an int. The tiny progress is small enough to call for
        // exponent notation.
        QTest::newRow("tinier progress") << "a" << "b" << 1.5e-7 << transferring << qint64(50) * 1024 * 1024 * 1024;
        // Mixes characters JSON must escape (quote, backslash, everything below 0x20) with two it
        // may leave alone, the slash and 0x7f. Escaping too much breaks the byte comparison just
        // as escaping too little does.
        QTest::newRow("escapes") << "q\"u\\o/te\n\t\r\b\f\x01\x1f\x7f.txt" << "Peer \"x\"" << 0.25 << failed << qint64(5);
        QTest::newRow("non-ASCII") << QStringLiteral("fotó 🎉 日本.jpg") << QStringLiteral("Zoë’s") << 0.75 << failed
                                   << qint64(7);
        // Halves of surrogate pairs without their partner: a high one cut off by the x, then low
        // ones. They are not valid UTF-16 and have no UTF-8 form, yet a file name can contain
        // them, so both writers must agree on what stands in their place.
        QTest::newRow("lone surrogates") << QString(QChar(0xD83D)) + QStringLiteral("x") + QChar(0xDE00)
                                         << QString(QChar(0xDC00)) << 0.9 << transferring << qint64(9);
    }
    void transferLinesAreWhatQJsonDocumentWrites()
    {
        QFETCH(QString, name);
        QFETCH(QString, peerName);
        QFETCH(double, progress);
        QFETCH(int, state);
        QFETCH(qint64, size);
        TransferUpdate update;
        update.id = QUuid::createUuid();
        update.name = name;
        update.peerName = peerName;
        // Direction follows from the state instead of having a column of its own: rows with a
        // failed transfer are received, the others sent, so both directions are covered.
        update.direction = state == int(TransferStateKind::failed) ? TransferDirection::receiving
                                                                    : TransferDirection::sending;
        update.progress = progress;
        // The error text is set in every row, also for states other than failed, so the writers
        // must agree on when it belongs in the line as well as on how it is escaped.
        update.state = TransferState{TransferStateKind(state), QStringLiteral("disk \"full\"\n/ é")};
        update.size = size;
        // QJsonObject keeps its keys sorted, so the place of the extra key depends on its name:
        // "event" sorts before "id" and "name", "type" after them. A writer that put it at a fixed
        // place would fail one of the two rounds.
        for (const QString &kind : {QStringLiteral("event"), QStringLiteral("type")}) {
            QJsonObject expected = transferJson(update);
            expected.insert(kind, QStringLiteral("transfer"));
            // The view points into the temporary made by toLatin1(), which lives until the
            // comparison ends. A view stored in a variable beforehand would dangle.
            QCOMPARE(transferEventJson(update, QLatin1StringView(kind.toLatin1()), QLatin1StringView("transfer")),
                     QJsonDocument(expected).toJson(QJsonDocument::Compact));
        }
        // Ending the path with the row's name sends the same awkward characters through the second
        // writer, in two fields of one line.
        const QString path = QStringLiteral("/home/u/Downloads/Quillora/") + name;
        const QJsonObject received{{QStringLiteral("event"), QStringLiteral("received")},
                                   {QStringLiteral("name"), name},
                                   {QStringLiteral("path"), path}};
        QCOMPARE(receivedFileEventJson(name, path), QJsonDocument(received).toJson(QJsonDocument::Compact));
    }

    void requestSurvivesTheWire()
    {
        ControlProtocol::SendRequest request;
        request.files = {QStringLiteral("/home/u/a b.txt"), QStringLiteral("/tmp/ü/\"quoted\"\n.bin")};
        // The outer spaces and the newline are part of the text and must come back untrimmed.
        request.text = QStringLiteral("  hi 👋🏽\n");
        request.to = QStringLiteral("Studio-AB12");
        request.waitSeconds = 2.5;
        const QByteArray line = ControlProtocol::encodeRequest(request);
        QVERIFY(line.endsWith('\n'));
        // Together with the check above, this proves that the one newline is the terminator: the
        // name's own newline must have become an escape.
        QCOMPARE(line.count('\n'), 1); // a newline inside a name must not cut the line
        QString error;
        // The decoder is given the line without its newline, the form in which
        // LineBuffer::takeLine() hands lines out.
        const auto decoded = ControlProtocol::decodeRequest(line.chopped(1), &error);
        QVERIFY2(decoded, qPrintable(error));
        QCOMPARE(*decoded, request);

        // A send that lets the desktop app ask for the device, and the
        // request of a later start for the panel.
        ControlProtocol::SendRequest choosing;
        choosing.files = {QStringLiteral("/home/u/a.txt")};
        // No device is named here, so `to` has to come back unset and the flag set; the comparison
        // of the whole request covers both.
        choosing.chooseDevice = true;
        const auto decodedChoosing = ControlProtocol::decodeRequest(ControlProtocol::encodeRequest(choosing).chopped(1), &error);
        QVERIFY2(decodedChoosing, qPrintable(error));
        QCOMPARE(*decodedChoosing, choosing);
        const auto show = ControlProtocol::decodeAnyRequest(
            ControlProtocol::encodeRequest(ControlProtocol::ShowPanelRequest{}).chopped(1), &error);
        QVERIFY2(show, qPrintable(error));
        // This request has no content besides its type, so holding the right alternative is the
        // whole check.
        QVERIFY(std::holds_alternative<ControlProtocol::ShowPanelRequest>(*show));

        // Listing and answering offers, by offer or batch id.
        const auto list = ControlProtocol::decodeAnyRequest(
            ControlProtocol::encodeRequest(ControlProtocol::OffersRequest{}).chopped(1), &error);
        QVERIFY2(list, qPrintable(error));
        QVERIFY(std::holds_alternative<ControlProtocol::OffersRequest>(*list));
        const ControlProtocol::AnswerOffersRequest answer{{QStringLiteral("B-1"), QStringLiteral("T \"7\"")}, true};
        const auto answered = ControlProtocol::decodeAnyRequest(ControlProtocol::encodeRequest(answer).chopped(1), &error);
        QVERIFY2(answered, qPrintable(error));
        QCOMPARE(std::get<ControlProtocol::AnswerOffersRequest>(*answered), answer);
    }

    void verifyRequestsSurviveTheWire_data()
    {
        QTest::addColumn<ControlProtocol::Request>("request");
        using Verify = ControlProtocol::VerifyRequest;
        using Reply = ControlProtocol::VerifyReplyRequest;
        QTest::newRow("verify a device") << ControlProtocol::Request(Verify{QStringLiteral("Studio \"7\""), false, 10});
        // An empty peer is allowed because the second field, answer, is true. With answer false
        // the same request is refused, as the "verify nobody" row below shows.
        QTest::newRow("answer any") << ControlProtocol::Request(Verify{{}, true, 60});
        QTest::newRow("answer one, briefly") << ControlProtocol::Request(Verify{QStringLiteral("Desk-AB12"), true, 0.5});
        QTest::newRow("a typed code") << ControlProtocol::Request(Reply{QStringLiteral("123 456"), {}, false});
        QTest::newRow("confirmed") << ControlProtocol::Request(Reply{{}, true, false});
        // The confirm field has three states: {} means no answer was given, false means declined.
        // Were the two mixed up on the wire, this reply would carry nothing and be refused.
        QTest::newRow("declined") << ControlProtocol::Request(Reply{{}, false, false});
        QTest::newRow("cancelled") << ControlProtocol::Request(Reply{{}, {}, true});
    }

    void verifyRequestsSurviveTheWire()
    {
        QFETCH(ControlProtocol::Request, request);
        // encodeRequest is overloaded by request type, so the visit picks the overload for
        // whichever alternative the row holds.
        const QByteArray line = std::visit([](const auto &r) { return ControlProtocol::encodeRequest(r); }, request);
        QString error;
        const auto decoded = ControlProtocol::decodeAnyRequest(line.chopped(1), &error);
        QVERIFY2(decoded, qPrintable(error));
        // Equality of variants compares the alternative first and then its value, so a Verify
        // decoded as a Reply fails even if their fields look alike.
        QVERIFY(*decoded == request);
    }

    void unusableRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("send /etc/passwd") << "not a JSON object";
        QTest::newRow("array") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("other type") << QByteArray(R"({"type":"exec","version":1})") << "unknown request";
        // The text makes this a complete send request, so the version is the one thing left to
        // refuse. Most rows are built this way: valid but for one fault, so the expected message
        // can't come from another check.
        QTest::newRow("future version") << QByteArray(R"({"type":"send","version":2,"text":"x"})")
                                        << "unsupported protocol version";
        QTest::newRow("relative path") << QByteArray(R"({"type":"send","version":1,"files":["a.txt"]})")
                                       << "file paths must be absolute";
        QTest::newRow("path not text") << QByteArray(R"({"type":"send","version":1,"files":[7]})")
                                       << "file paths must be absolute";
        QTest::newRow("files not a list") << QByteArray(R"({"type":"send","version":1,"files":"/a"})")
                                          << "\"files\" must be a list of paths";
        // In a raw string \n stays a backslash and an n; the JSON parser turns it into a newline.
        // The text is therefore a space and a newline, not empty but blank.
        QTest::newRow("blank text") << QByteArray(R"({"type":"send","version":1,"text":" \n"})")
                                    << "\"text\" must be a text that is not blank";
        // An empty list of files is the right type, so this is not the "files" error: the request
        // fails because there is no text either.
        QTest::newRow("nothing") << QByteArray(R"({"type":"send","version":1,"files":[]})") << "nothing to send";
        QTest::newRow("negative wait") << QByteArray(R"({"type":"send","version":1,"text":"x","wait":-1})")
                                       << "\"wait\" must be a number of seconds";
        QTest::newRow("to not text") << QByteArray(R"({"type":"send","version":1,"text":"x","to":3})")
                                     << "\"to\" must name a device";
        QTest::newRow("choice not a flag") << QByteArray(R"({"type":"send","version":1,"files":["/a"],"chooseDevice":"yes"})")
                                           << "\"chooseDevice\" must be true or false";
        QTest::newRow("answer without ids") << QByteArray(R"({"type":"answer-offers","version":1,"ids":[],"accept":true})")
                                            << "\"ids\" must list the offers to answer";
        // One empty id gets the same answer as an empty list.
        QTest::newRow("answer with an empty id")
            << QByteArray(R"({"type":"answer-offers","version":1,"ids":[""],"accept":true})")
            << "\"ids\" must list the offers to answer";
        // Leaving out "accept" is an error; it must not quietly count as either yes or no.
        QTest::newRow("answer without a choice") << QByteArray(R"({"type":"answer-offers","version":1,"ids":["a"]})")
                                                 << "\"accept\" must be true or false";
        QTest::newRow("verify nobody") << QByteArray(R"({"type":"verify","version":1})")
                                       << "\"peer\" must name the device to verify";
        QTest::newRow("verify a number") << QByteArray(R"({"type":"verify","version":1,"peer":5})")
                                         << "\"peer\" must name a device";
        // 3601 is one second beyond an hour. "answer" is true so that the absent peer can't be the
        // reason for the refusal.
        QTest::newRow("wait beyond an hour") << QByteArray(R"({"type":"verify","version":1,"answer":true,"wait":3601})")
                                             << "\"wait\" must be a number of seconds";
        QTest::newRow("reply with nothing") << QByteArray(R"({"type":"verify-reply","version":1})")
                                            << "a reply gives one of \"code\", \"confirm\" or \"cancel\"";
        // Both fields are valid alone; the error lies in giving two. With the row above, this
        // fixes the rule at exactly one of the three.
        QTest::newRow("reply with two things")
            << QByteArray(R"({"type":"verify-reply","version":1,"code":"123456","confirm":true})")
            << "a reply gives one of \"code\", \"confirm\" or \"cancel\"";
        // The line is put together around 65 digits, so the length of the code is what gets it
        // refused.
        QTest::newRow("a code as long as a book")
            << QByteArray(R"({"type":"verify-reply","version":1,"code":")" + QByteArray(65, '1') + R"("})")
            << "\"code\" must be the code the other device shows";
        QTest::newRow("confirm not a flag") << QByteArray(R"({"type":"verify-reply","version":1,"confirm":"yes"})")
                                            << "\"confirm\" must be true or false";
    }

    void unusableRequestsAreRefused()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        QString actual;
        // A refusal is an empty result plus a message. The full wording is compared next, so
        // changing an error text means changing its row too.
        QVERIFY(!ControlProtocol::decodeAnyRequest(line, &actual));
        QCOMPARE(actual, error);
    }

    void eventsSurviveTheWire()
    {
        TransferUpdate update{QUuid::createUuid(), QStringLiteral("a.bin"), QStringLiteral("Studio"),
                              TransferDirection::sending, 0.25, TransferState::failed(QStringLiteral("declined")), 65537};
        QString error;
        auto event = ControlProtocol::decodeEvent(ControlProtocol::encodeTransfer(update).chopped(1), &error);
        QVERIFY2(event, qPrintable(error));
        QCOMPARE(event->kind, ControlProtocol::Event::Kind::transfer);
        QCOMPARE(event->transfer.id, update.id);
        QCOMPARE(event->transfer.state, update.state);
        QCOMPARE(event->transfer.size, 65537);
        QCOMPARE(event->transfer.progress, 0.25);

        // The newline is left on this line and on the result line below; JSON allows whitespace
        // after a value, so decoding works either way.
        event = ControlProtocol::decodeEvent(ControlProtocol::encodeText(QStringLiteral("Studio"), QStringLiteral("too long")),
                                             &error);
        QVERIFY(event);
        QCOMPARE(event->kind, ControlProtocol::Event::Kind::text);
        QCOMPARE(event->error, QStringLiteral("too long"));

        const SendOutcome outcome{SendOutcome::noPeer, {QStringLiteral("no device")}};
        event = ControlProtocol::decodeEvent(ControlProtocol::encodeResult(outcome), &error);
        QVERIFY(event);
        // A literal 3 instead of SendOutcome::noPeer pins the number itself: renumbering the
        // constant would pass a comparison by name but fails here.
        QCOMPARE(event->outcome.exitCode, 3);
        QCOMPARE(event->outcome.errors, outcome.errors);

        // The largest qint64 shows that sizes don't pass through a double on the way. Doubles hold
        // every integer only up to 2^53, and 9223372036854775807 would be rounded to
        // 9223372036854775808.
        const ControlProtocol::OfferListing offer{QStringLiteral("T1"), QStringLiteral("B1"), QStringLiteral("a\n.jpg"),
                                                  std::numeric_limits<qint64>::max(), QStringLiteral("image/jpeg"),
                                                  QStringLiteral("Camera")};
        event = ControlProtocol::decodeEvent(ControlProtocol::encodeOffer(offer).chopped(1), &error);
        QVERIFY2(event, qPrintable(error));
        QCOMPARE(event->kind, ControlProtocol::Event::Kind::offer);
        QCOMPARE(event->offer, offer);

        ControlProtocol::VerificationUpdate step;
        step.id = QStringLiteral("V1");
        step.peerId = QStringLiteral("Desk-AB12");
        step.peerName = QStringLiteral("Desk\n");
        step.step = QStringLiteral("showCode");
        // The code is text because its leading zero counts: as a number it would come back as
        // 42917.
        step.code = QStringLiteral("042917");
        step.triesLeft = 2;
        step.wrongCodes = 1;
        event = ControlProtocol::decodeEvent(ControlProtocol::encodeVerification(step).chopped(1), &error);
        QVERIFY2(event, qPrintable(error));
        QCOMPARE(event->kind, ControlProtocol::Event::Kind::verification);
        QCOMPARE(event->verification, step);
        // A step name outside the known ones is refused, not passed on as it is.
        QVERIFY(!ControlProtocol::decodeEvent(R"({"type":"verification","id":"V1","step":"dance"})", &error));
        // The port a running instance listens on; one no port can be is refused.
        event = ControlProtocol::decodeEvent(ControlProtocol::encodeStatus(47801).chopped(1), &error);
        QVERIFY2(event, qPrintable(error));
        QCOMPARE(event->kind, ControlProtocol::Event::Kind::status);
        QCOMPARE(event->listeningPort, quint16(47801));
        QVERIFY(ControlProtocol::decodeAnyRequest(ControlProtocol::encodeRequest(ControlProtocol::StatusRequest{}).chopped(1),
                                                  &error));
        // No port, 65536 (one above what 16 bits hold), a negative port and a port given as text.
        // Cutting 65536 down to quint16 would turn it into 0, so the range has to be checked
        // before the conversion.
        for (const char *status : {R"({"type":"status"})", R"({"type":"status","port":65536})",
                                   R"({"type":"status","port":-1})", R"({"type":"status","port":"47800"})"})
            QVERIFY2(!ControlProtocol::decodeEvent(status, &error), status);

        // These refusals cover an empty offer id, an exit code outside the accepted ones and a
        // transfer id that is not a UUID.
        QVERIFY(!ControlProtocol::decodeEvent(R"({"type":"offer","id":"","size":1})", &error));
        QVERIFY(!ControlProtocol::decodeEvent(R"({"type":"result","exitCode":99})", &error));
        QVERIFY(!ControlProtocol::decodeEvent(R"({"type":"transfer","id":"nope","name":"a"})", &error));
    }

    void lineBufferCutsLinesAndCapsThem()
    {
        LineBuffer buffer(8);
        // One chunk may hold a whole line and the start of the next: "abc" can be taken at once,
        // while "de" stays until the later chunk completes it to "def".
        QVERIFY(buffer.append("abc\nde"));
        QCOMPARE(buffer.takeLine(), QByteArray("abc"));
        QVERIFY(!buffer.takeLine());
        QVERIFY(buffer.append("f\n\n"));
        QCOMPARE(buffer.takeLine(), QByteArray("def"));
        // An empty line is a value holding no bytes, unlike the missing value checked above, which
        // means that no complete line is there yet. A reader that tests just for emptiness would
        // confuse the two.
        QCOMPARE(buffer.takeLine(), QByteArray());
        // Exactly the cap is fine; one more byte without a newline is not.
        QVERIFY(buffer.append("12345678"));
        QVERIFY(!buffer.append("9"));
        QVERIFY(buffer.overflowed());
        // Overflow is final: even the newline that would end the line is refused, and nothing can
        // be taken afterwards.
        QVERIFY(!buffer.append("\n"));
        QVERIFY(!buffer.takeLine());

        // A long complete line inside one chunk is refused too.
        LineBuffer other(4);
        // The cap counts for the line, not just for the unfinished rest: "123456" is six bytes
        // against a cap of four, and the short "ok" behind it doesn't save the chunk.
        QVERIFY(!other.append("123456\nok\n"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it, as the last line does.
QTEST_GUILESS_MAIN(ControlProtocolTest)
#include "tst_controlprotocol.moc"
