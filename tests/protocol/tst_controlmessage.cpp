/*
 * Pins down the JSON form of control messages: the exact bytes written, what is read back, what is
 * refused, and how overlong fields and file names are treated. Rows of input and expected result
 * are run through toJson() and fromJson(), alone or one after the other. Messages are built from a
 * type plus the few fields a row is about, and a field left unset counts as absent, which is kept
 * apart from empty, zero and false. The rows share no state and can run in any order.
 */
#include "protocol/ControlMessage.h"

#include <QTest>

using namespace quillora;

// Lets test columns hold a ControlMessage, as addColumn and QFETCH pass values through the
// meta-type system. It has to stand outside any namespace and before the first such use.
Q_DECLARE_METATYPE(quillora::ControlMessage)

namespace quillora {
// QCOMPARE finds this by the argument's namespace, so it must be in quillora. A failed comparison
// then prints both messages as JSON; QTest frees the returned string.
char *toString(const ControlMessage &message)
{
    return QTest::toString(message.toJson());
}
} // namespace quillora

namespace {

// Leaves every field but the type unset, so a row states exactly the fields it expects.
ControlMessage messageOfType(const QString &type)
{
    ControlMessage message;
    message.type = type;
    return message;
}

// The same values are spelled out as JSON in the encode and the decode rows, so a change here has
// to be made in both.
ControlMessage fullOffer()
{
    ControlMessage message = messageOfType(MessageType::fileOffer);
    message.transferId = QStringLiteral("0F8E2B1C-3A4D-4E5F-8A9B-0C1D2E3F4A5B");
    message.name = QStringLiteral("IMG_0001.HEIC");
    message.size = 1234567;
    message.mimeType = QStringLiteral("image/heic");
    message.groupId = QStringLiteral("G1");
    message.groupPart = QStringLiteral("photo");
    message.groupPartCount = 2;
    message.isLivePhoto = true;
    return message;
}

} // namespace

// QTest pairs these slots by name: encode_data() supplies the rows and encode() runs once for
// each. Renaming one without the other cuts a test off from its rows.
class ControlMessageTest : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void decodeErrors_data();
    void decodeErrors();
    void roundTrip_data();
    void roundTrip();
    void fieldLimits_data();
    void fieldLimits();
    void fileNamesAreShortened_data();
    void fileNamesAreShortened();
};

// The expected bytes are compared as they are, so these rows also fix the order of the keys, the
// absence of spaces and the omission of unset fields.
void ControlMessageTest::encode_data()
{
    QTest::addColumn<ControlMessage>("message");
    QTest::addColumn<QByteArray>("expected");

    // JSON allows a slash with or without a backslash, but only the escaped form matches here. The
    // raw string literal keeps that backslash as typed.
    ControlMessage hello = messageOfType(MessageType::hello);
    hello.peerId = QStringLiteral("Anna/Laptop-AB12");
    hello.peerName = QStringLiteral("Anna/Laptop");
    QTest::newRow("hello: three keys, slash escaped")
        << hello << QByteArray(R"({"type":"hello","peerId":"Anna\/Laptop-AB12","peerName":"Anna\/Laptop"})");

    ControlMessage accept = messageOfType(MessageType::fileAccept);
    accept.transferId = QStringLiteral("T-1");
    QTest::newRow("fileAccept: two keys") << accept << QByteArray(R"({"type":"fileAccept","transferId":"T-1"})");

    QTest::newRow("fileOffer: table order")
        << fullOffer()
        << QByteArray(R"({"type":"fileOffer","transferId":"0F8E2B1C-3A4D-4E5F-8A9B-0C1D2E3F4A5B",)"
                      R"("name":"IMG_0001.HEIC","size":1234567,"mimeType":"image\/heic","groupId":"G1",)"
                      R"("groupPart":"photo","groupPartCount":2,"isLivePhoto":true})");

    // Quote, line feed, backslash and U+0001 come out escaped, while the umlaut and the sharp s
    // stay as UTF-8 bytes.
    ControlMessage text = messageOfType(MessageType::textMessage);
    text.messageId = QStringLiteral("M");
    text.text = QStringLiteral("\"Grüße\"\n\\ \u0001");
    QTest::newRow("textMessage: escapes, raw utf-8")
        << text << QByteArray(R"({"type":"textMessage","messageId":"M","text":"\"Grüße\"\n\\ \u0001"})");

    ControlMessage empty = messageOfType(MessageType::fileOffer);
    // A null QString is still a value for the field, so the key is written with an empty text
    // rather than left out.
    empty.name = QString();
    // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal
    // before the minus is applied.
    empty.size = -9223372036854775807LL - 1;
    empty.isLivePhoto = false;
    QTest::newRow("empty text and extremes are written")
        << empty << QByteArray(R"({"type":"fileOffer","name":"","size":-9223372036854775808,"isLivePhoto":false})");
}

void ControlMessageTest::encode()
{
    QFETCH(ControlMessage, message);
    QFETCH(QByteArray, expected);
    QCOMPARE(message.toJson(), expected);
}

void ControlMessageTest::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ControlMessage>("expected");

    QTest::newRow("only type") << QByteArray(R"({"type":"fileEnd"})") << messageOfType(MessageType::fileEnd);
    // An unknown type is kept as it came, and unknown keys are skipped with all they contain. The
    // key peerIdX starts like peerId and must not be taken for it.
    QTest::newRow("unknown type and keys")
        << QByteArray(R"({"type":"future","extra":{"a":[1,2]},"peerIdX":5})") << messageOfType(QStringLiteral("future"));

    // Null is tried on a boolean, a number and a text, and each leaves its field unset. The type
    // comes last in this input, so the decoder cannot count on seeing it first.
    ControlMessage nulls = messageOfType(MessageType::fileOffer);
    nulls.transferId = QStringLiteral("T");
    QTest::newRow("null and missing are absent")
        << QByteArray(R"({"transferId":"T","isLivePhoto":null,"size":null,"name":null,"type":"fileOffer"})") << nulls;

    ControlMessage emptyName = messageOfType(MessageType::fileOffer);
    emptyName.name = QString(QLatin1String(""));
    QTest::newRow("empty string is present") << QByteArray(R"({"type":"fileOffer","name":""})") << emptyName;

    // The keys stand in the reverse of the order in which they are written.
    QTest::newRow("full offer, any key order")
        << QByteArray(R"({"isLivePhoto":true,"groupPartCount":2,"groupPart":"photo","groupId":"G1",)"
                      R"("mimeType":"image\/heic","size":1234567,"name":"IMG_0001.HEIC",)"
                      R"("transferId":"0F8E2B1C-3A4D-4E5F-8A9B-0C1D2E3F4A5B","type":"fileOffer"})")
        << fullOffer();

    // The two extremes must come back exactly, which rules out reading sizes through a double:
    // that would round 9223372036854775807 up to 9223372036854775808. A number with an exponent
    // passes if it is whole, so 1e3 is 1000.
    const struct
    {
        const char *name;
        const char *json;
        qint64 size;
    } integers[] = {
        {"largest size", R"({"type":"t","size":9223372036854775807})", std::numeric_limits<qint64>::max()},
        {"smallest size", R"({"type":"t","size":-9223372036854775808})", std::numeric_limits<qint64>::min()},
        {"zero size", R"({"type":"t","size":0})", 0},
        {"whole number with exponent", R"({"type":"t","size":1e3})", 1000},
    };
    for (const auto &row : integers) {
        ControlMessage message = messageOfType(QStringLiteral("t"));
        message.size = row.size;
        QTest::newRow(row.name) << QByteArray(row.json) << message;
    }

    ControlMessage text = messageOfType(MessageType::textMessage);
    text.text = QStringLiteral("a/b \u00e9 \U0001F600");
    QTest::newRow("escaped text")
        << QByteArray(R"({"type":"textMessage","text":"a\/b \u00e9 \ud83d\ude00"})") << text;
}

void ControlMessageTest::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(ControlMessage, expected);

    QString error;
    const std::optional<ControlMessage> message = ControlMessage::fromJson(json, &error);
    QVERIFY2(message.has_value(), qPrintable(error));
    QCOMPARE(*message, expected);
    // An empty text must stay distinguishable from an absent one.
    QCOMPARE(message->name.has_value(), expected.name.has_value());
}

// An empty second column means the input fails as a whole and no particular key has to be named.
void ControlMessageTest::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("mentions"); // the key the description names

    QTest::newRow("not json") << QByteArray("{\"type\":") << QString();
    QTest::newRow("empty input") << QByteArray() << QString();
    // Well-formed JSON, but a message has to be an object at the top, even if the array holds a
    // good one.
    QTest::newRow("array") << QByteArray(R"([{"type":"hello"}])") << QString();
    QTest::newRow("no type") << QByteArray(R"({"peerId":"x"})") << QStringLiteral("type");
    QTest::newRow("null type") << QByteArray(R"({"type":null})") << QStringLiteral("type");
    QTest::newRow("number type") << QByteArray(R"({"type":1})") << QStringLiteral("type");
    QTest::newRow("size as string") << QByteArray(R"({"type":"fileOffer","size":"12"})") << QStringLiteral("size");
    QTest::newRow("name as number") << QByteArray(R"({"type":"fileOffer","name":5})") << QStringLiteral("name");
    // One more than the largest signed 64-bit number; it must be refused, not wrapped round or
    // clamped.
    QTest::newRow("size above 64 bits")
        << QByteArray(R"({"type":"fileOffer","size":9223372036854775808})") << QStringLiteral("size");
    // This lies 1192 below the smallest 64-bit number. A double would round anything within 1024
    // back to that smallest number, so the row holds for a parser that reads such big numbers as
    // doubles too.
    QTest::newRow("size far below 64 bits")
        << QByteArray(R"({"type":"fileOffer","size":-9223372036854777000})") << QStringLiteral("size");
    QTest::newRow("size 1e300") << QByteArray(R"({"type":"fileOffer","size":1e300})") << QStringLiteral("size");
    // Fractions are refused rather than cut to 12, unlike the whole number 1e3 in the decode rows.
    QTest::newRow("size 12.5") << QByteArray(R"({"type":"fileOffer","size":12.5})") << QStringLiteral("size");
    QTest::newRow("groupPartCount fraction")
        << QByteArray(R"({"type":"fileOffer","groupPartCount":1.5})") << QStringLiteral("groupPartCount");
    QTest::newRow("isLivePhoto as string")
        << QByteArray(R"({"type":"fileOffer","isLivePhoto":"true"})") << QStringLiteral("isLivePhoto");
    // No conversion between kinds: 1 does not count as true, nor does the text "true" above.
    QTest::newRow("isLivePhoto as number")
        << QByteArray(R"({"type":"fileOffer","isLivePhoto":1})") << QStringLiteral("isLivePhoto");
    QTest::newRow("text as object") << QByteArray(R"({"type":"textMessage","text":{}})") << QStringLiteral("text");
    // Half of a surrogate pair stands for no character. The fault is in the text's encoding, yet
    // the error still has to name the key.
    QTest::newRow("lone surrogate") << QByteArray(R"({"type":"textMessage","text":"\ud800"})") << QStringLiteral("text");
}

void ControlMessageTest::decodeErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, mentions);

    QString error;
    QVERIFY(!ControlMessage::fromJson(json, &error).has_value());
    QVERIFY(!error.isEmpty());
    // An error that contains such a prefix would be the lookup key of a message instead of its
    // wording.
    QVERIFY2(!error.contains(QLatin1String("json_")), qPrintable(error)); // a text, not a bare key
    if (!mentions.isEmpty())
        QVERIFY2(error.contains(mentions), qPrintable(error));
    QVERIFY(!ControlMessage::fromJson(json).has_value()); // no error text asked for
}

void ControlMessageTest::roundTrip_data()
{
    QTest::addColumn<ControlMessage>("message");

    QTest::newRow("full offer") << fullOffer();
    ControlMessage text = messageOfType(MessageType::textMessage);
    text.messageId = QStringLiteral("M");
    // QStringLiteral takes its length from the literal, so the NUL in the middle belongs to the
    // text, and the characters after it show whether either direction stops there.
    text.text = QStringLiteral("line\nline \t \"q\" \\ / \u0000 \u2028 \U0001F600");
    QTest::newRow("text with controls") << text;
    // Even the type is empty here. A missing, null or non-text type is refused, but an empty one
    // decodes.
    ControlMessage empty = messageOfType(QString());
    empty.peerName = QString(QLatin1String(""));
    QTest::newRow("empty texts") << empty;
}

void ControlMessageTest::roundTrip()
{
    QFETCH(ControlMessage, message);
    const std::optional<ControlMessage> decoded = ControlMessage::fromJson(message.toJson());
    QVERIFY(decoded.has_value());
    QCOMPARE(*decoded, message);
}


// The third column is read in two ways: for a refused message it is the key the error must name,
// for a decoded one the key that must be unset. It is empty where decoding is all that counts.
void ControlMessageTest::fieldLimits_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("mentions"); // the key an error names, or a key left out

    // One byte over the limit, and below it the longest text that fits.
    const QByteArray longText = QByteArray(256, 'x');
    const QByteArray longest = QByteArray(255, 'x');
    const auto row = [&](const char *name, const QByteArray &json, bool decodes, const char *key) {
        QTest::newRow(name) << json << decodes << QString::fromLatin1(key);
    };
    // Each raw literal ends just inside the quotes of a value, so the filler lands between them.
    // Together with the next row this tries both sides of the limit, 255 and 256 bytes.
    row("hello: peerId of 255 bytes", R"({"type":"hello","peerId":")" + longest + R"("})", true, "");
    row("hello: peerId of 256 bytes", R"({"type":"hello","peerId":")" + longText + R"("})", false, "peerId");
    row("hello: peerName of 256 bytes", R"({"type":"hello","peerName":")" + longText + R"("})", false, "peerName");
    // 128 two-byte characters are 256 bytes of UTF-8.
    row("hello: peerName of 128 characters", R"({"type":"hello","peerName":")" + QString(128, QChar(0xe9)).toUtf8() + R"("})",
        false, "peerName");
    row("fileAccept: long transferId", R"({"type":"fileAccept","transferId":")" + longText + R"("})", false, "transferId");
    row("fileOffer: long mimeType", R"({"type":"fileOffer","mimeType":")" + longText + R"("})", false, "mimeType");
    row("fileStart: long groupId", R"({"type":"fileStart","groupId":")" + longText + R"("})", false, "groupId");
    row("textMessage: long messageId", R"({"type":"textMessage","messageId":")" + longText + R"("})", false, "messageId");
    // Verification values are 32 bytes in hex.
    row("verifyNonce: 64 hex digits", R"({"type":"verifyNonce","nonce":")" + QByteArray(64, 'a') + R"("})", true, "");
    // 32 bytes make 64 hex digits, so the 65th character is the first too many.
    row("verifyNonce: 65 characters", R"({"type":"verifyNonce","nonce":")" + QByteArray(65, 'a') + R"("})", false, "nonce");
    row("verifyCommit: long commitment", R"({"type":"verifyCommit","commitment":")" + QByteArray(65, 'a') + R"("})",
        false, "commitment");
    // Refused for its kind, not its length: the field takes true or false only.
    row("verifyResult: match as string", R"({"type":"verifyResult","match":"yes"})", false, "match");
    // Texts are bounded by the text rules, in characters, not here.
    row("textMessage: long text", R"({"type":"textMessage","text":")" + QByteArray(100000, 't') + R"("})", true, "");
    // A field its type does not carry is left out when it is long.
    row("hello: long text left out", R"({"type":"hello","peerId":"p","text":")" + longText + R"("})", true, "text");
    // The same long transferId is refused in a fileAccept above. An unknown type does not carry
    // the field, so it is dropped and the message still decodes.
    row("unknown type: long field left out", R"({"type":"future","transferId":")" + longText + R"("})", true,
        "transferId");
}

void ControlMessageTest::fieldLimits()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QFETCH(QString, mentions);
    QString error;
    const std::optional<ControlMessage> message = ControlMessage::fromJson(json, &error);
    QCOMPARE(message.has_value(), decodes);
    if (!decodes) {
        QVERIFY2(error.contains(mentions), qPrintable(error));
        // A refused message holds no value, so the checks below, which look inside it, must not be
        // reached.
        return;
    }
    if (mentions == QLatin1String("text"))
        QVERIFY(!message->text);
    if (mentions == QLatin1String("transferId"))
        QVERIFY(!message->transferId);
}

void ControlMessageTest::fileNamesAreShortened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expectedEnd"); // what the shortened name ends with

    QTest::newRow("4 MiB name") << QString(4 * 1024 * 1024, QLatin1Char('n')) + QStringLiteral(".jpg")
                                << QStringLiteral("n.jpg");
    // Of 255 bytes, ".pdf" takes 4 and leaves 251, room for 125 whole letters of two bytes.
    // Filling the odd byte would split a letter and spoil the UTF-8.
    QTest::newRow("two-byte characters") << QString(300, QChar(0xe9)) + QStringLiteral(".pdf")
                                         << QString(QChar(0xe9)) + QStringLiteral(".pdf");
    // A letter and its accent stay together; so do the halves of an emoji.
    QTest::newRow("combining accents") << QStringLiteral("e\u0301").repeated(200) + QStringLiteral(".txt")
                                       << QStringLiteral("e\u0301.txt");
    // Each emoji is four bytes in UTF-8 and two units in QString, so 62 of them fit before the
    // extension, 252 bytes in all.
    QTest::newRow("emoji") << QStringLiteral("\U0001F600").repeated(100) + QStringLiteral(".png")
                           << QStringLiteral("\U0001F600.png");
    // An ending of 400 letters is over the limit by itself, so it cannot be kept whole and the
    // result merely ends inside it.
    QTest::newRow("extension too long to keep") << QStringLiteral("a.") + QString(400, QLatin1Char('x'))
                                                << QStringLiteral("xx");
}

void ControlMessageTest::fileNamesAreShortened()
{
    QFETCH(QString, name);
    QFETCH(QString, expectedEnd);
    // Both messages carry the file name, so both must shorten it alike; otherwise a start could
    // name the file differently from its offer.
    for (const QString &type : {MessageType::fileOffer, MessageType::fileStart}) {
        ControlMessage message = messageOfType(type);
        message.transferId = QStringLiteral("T");
        message.name = name;
        const std::optional<ControlMessage> decoded = ControlMessage::fromJson(message.toJson());
        QVERIFY(decoded && decoded->name);
        const QByteArray bytes = decoded->name->toUtf8();
        // The lower bound catches a cut that throws away far more of the name than the limit asks
        // for.
        QVERIFY2(bytes.size() <= 255 && bytes.size() > 200, qPrintable(QString::number(bytes.size())));
        QVERIFY(decoded->name->endsWith(expectedEnd));
        QVERIFY(QStringView(*decoded->name).isValidUtf16());
        // Looks at the unit where the expected ending begins. In the emoji row the ending is six
        // units long, so this is the first half of the last emoji.
        QVERIFY(!decoded->name->at(decoded->name->size() - expectedEnd.size()).isLowSurrogate());
    }
    // A name that fits stays as it is.
    QCOMPARE(shortenedFileName(QStringLiteral("holiday.jpg")), QStringLiteral("holiday.jpg"));
}

// No application object is created; encoding and decoding are plain calls that need no event loop.
QTEST_APPLESS_MAIN(ControlMessageTest)
#include "tst_controlmessage.moc"
