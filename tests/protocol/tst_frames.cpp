/*
 * Checks the byte layout of protocol frames and the decoder that cuts a byte stream back into
 * payloads. The builders are first held against bytes written out by hand: a four-byte big-endian
 * length that counts the payload but not itself, then the payload, whose first byte is its kind.
 * The same builders then supply streams for the decoder tests. Most of those go through
 * decodeInChunks(), which gives a new decoder to each run and keeps the order append, drain,
 * release. Table rows carry input and expected result, so a new case is usually one more row.
 */
#include "protocol/ControlMessage.h"
#include "protocol/Frame.h"
#include "protocol/FrameDecoder.h"

#include <QTest>

using namespace quillora;

namespace {

// Builds the length by shifts of its own, so that a wrong byte order in the frame builders shows
// instead of cancelling out. Each char() keeps the low eight bits: 300 is 0x12C and gives 00 00 01
// 2C.
QByteArray lengthPrefix(quint32 length)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(length >> 24);
    bytes[1] = char(length >> 16);
    bytes[2] = char(length >> 8);
    bytes[3] = char(length);
    return bytes;
}

// `last` is what the final next() returned; with an empty stream nothing is called and the
// defaults stand. `buffered` is read after the loop, so it counts bytes left over from an
// unfinished frame.
struct DecodeRun
{
    QList<QByteArray> payloads;
    FrameDecoder::Result last = FrameDecoder::Result::NeedMoreData;
    qsizetype buffered = 0;
};

// Feeds the stream in chunks of `chunk` bytes (0: all at once) and drains
// the decoder after every append, as the connection does after every read;
// then lets it give its buffer back, as the connection does whenever its
// socket has nothing more (a partial frame must survive that).
DecodeRun decodeInChunks(const QByteArray &stream, qsizetype chunk)
{
    DecodeRun run;
    FrameDecoder decoder;
    const qsizetype step = chunk > 0 ? chunk : qMax<qsizetype>(stream.size(), 1);
    for (qsizetype at = 0; at < stream.size(); at += step) {
        // qMin shortens the last piece, since sliced() must stay inside the stream: 5 bytes in
        // steps of 3 go in as 3 and then 2.
        decoder.append(QByteArrayView(stream).sliced(at, qMin(step, stream.size() - at)));
        QByteArrayView payload;
        // One append can complete several frames, so next() is called until it returns something
        // else. The payload is a view that owns nothing, hence the copy before the decoder is
        // called again.
        while ((run.last = decoder.next(&payload)) == FrameDecoder::Result::Frame)
            run.payloads.append(payload.toByteArray());
        // The rest of the stream is not fed in after this, so frames behind a bad length could
        // appear only if they came in the same chunk.
        if (run.last == FrameDecoder::Result::InvalidLength)
            break;
        decoder.releaseIfEmpty();
    }
    run.buffered = decoder.bufferedBytes();
    return run;
}

} // namespace

class FrameTest : public QObject
{
    Q_OBJECT

private slots:
    void makeFrame_data();
    void makeFrame();
    void fileDataFrame_data();
    void fileDataFrame();
    void brokenFileDataFrame_data();
    void brokenFileDataFrame();
    void controlFrameCarriesKindAndJson();

    void decoder_data();
    void decoder();
    void decoderDeliversLargestFrameWhole();
    void decoderStaysInvalid();
    void decoderHoldsWhatArrivedNotWhatIsAnnounced();
};

void FrameTest::makeFrame_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    // The explicit sizes matter: without them the literal would end at its first zero byte.
    QTest::newRow("kind byte alone") << QByteArray("\x01", 1) << QByteArray("\x00\x00\x00\x01\x01", 5);
    const QByteArray longer(300, 'x');
    QTest::newRow("two-byte length") << longer << QByteArray("\x00\x00\x01\x2c", 4) + longer;
}

void FrameTest::makeFrame()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    // Qualified because inside the class the plain name means this test slot.
    QCOMPARE(quillora::makeFrame(payload), expected);
}

void FrameTest::fileDataFrame_data()
{
    QTest::addColumn<QString>("transferId");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expectedIdLength");

    QTest::newRow("uuid") << QStringLiteral("0F8E2B1C-3A4D-4E5F-8A9B-0C1D2E3F4A5B") << QByteArray("file bytes") << 36;
    QTest::newRow("no file bytes") << QStringLiteral("ID") << QByteArray() << 2;
    // The id length counts UTF-8 bytes, not characters: 2 + 1 + 3 = 6 here.
    QTest::newRow("multi-byte utf-8 id") << QStringLiteral("é/€") << QByteArray("z") << 6;
    QTest::newRow("id of 65,535 bytes") << QString(65535, QLatin1Char('a')) << QByteArray("z") << 65535;
    // 65,535 is the most that the two-byte id length can express, so the id is cut there and the
    // file bytes must still follow directly.
    QTest::newRow("id of 70,000 bytes is cut") << QString(70000, QLatin1Char('b')) << QByteArray("tail") << 65535;
}

void FrameTest::fileDataFrame()
{
    QFETCH(QString, transferId);
    QFETCH(QByteArray, bytes);
    QFETCH(int, expectedIdLength);

    const QByteArray frame = makeFileDataFrame(transferId, bytes);
    // The 3 is the kind byte plus the two-byte id length. For "ID" without file bytes the payload
    // is 3 + 2 + 0 = 5 and the frame 9 bytes.
    const qsizetype payloadLength = 3 + expectedIdLength + bytes.size();
    QCOMPARE(frame.size(), 4 + payloadLength);
    QCOMPARE(frame.first(4), lengthPrefix(quint32(payloadLength)));
    QCOMPARE(frame.at(4), char(FrameKind::FileData));
    // The id length is big-endian too: 36 is stored as 00 24. Both sides are cast to quint8
    // because char may be signed.
    QCOMPARE(quint8(frame.at(5)), quint8(expectedIdLength >> 8));
    QCOMPARE(quint8(frame.at(6)), quint8(expectedIdLength & 0xFF));
    QCOMPARE(frame.sliced(7, expectedIdLength), transferId.toUtf8().first(expectedIdLength));
    QCOMPARE(frame.sliced(7 + expectedIdLength), bytes);

    // Its start, for file bytes that follow it, makes the same frame.
    QCOMPARE(makeFileDataFrameStart(transferId, bytes.size()) + bytes, frame);

    // Taken apart again, it gives back the id and the bytes.
    const FileDataFrame parsed = parseFileDataFrame(QByteArrayView(frame).sliced(4));
    QCOMPARE(parsed.fault, FileDataFrame::Fault::None);
    QCOMPARE(parsed.transferId, transferId.toUtf8().first(expectedIdLength));
    QCOMPARE(parsed.bytes, bytes);
}

void FrameTest::brokenFileDataFrame_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<FileDataFrame::Fault>("fault");

    QTest::newRow("kind byte alone") << QByteArray("\x02", 1) << FileDataFrame::Fault::TooShort;
    QTest::newRow("half an id length") << QByteArray("\x02\x00", 2) << FileDataFrame::Fault::TooShort;
    // The literal is split because \x03 would otherwise take "a" and "b" as further hex digits.
    // The id claims 3 bytes and 2 are there.
    QTest::newRow("id one byte past the end") << QByteArray("\x02\x00\x03" "ab", 5) << FileDataFrame::Fault::IdPastEnd;
    QTest::newRow("largest id length, no id") << QByteArray("\x02\xff\xff", 3) << FileDataFrame::Fault::IdPastEnd;
    QTest::newRow("empty id, no bytes") << QByteArray("\x02\x00\x00", 3) << FileDataFrame::Fault::None;
}

void FrameTest::brokenFileDataFrame()
{
    QFETCH(QByteArray, payload);
    QFETCH(FileDataFrame::Fault, fault);
    const FileDataFrame parsed = parseFileDataFrame(payload);
    QCOMPARE(parsed.fault, fault);
    // Holds for the faulty rows, which must hand out nothing partial, and for the valid last row,
    // whose id and bytes really are empty.
    QVERIFY(parsed.transferId.isEmpty());
    QVERIFY(parsed.bytes.isEmpty());
}

void FrameTest::controlFrameCarriesKindAndJson()
{
    ControlMessage message;
    message.type = MessageType::fileEnd;
    message.transferId = QStringLiteral("T");
    const QByteArray json = message.toJson();

    const QByteArray frame = makeControlFrame(message);
    // The length is one more than the JSON, for the kind byte.
    QCOMPARE(frame, lengthPrefix(quint32(json.size() + 1)) + char(FrameKind::Control) + json);
}

void FrameTest::decoder_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qsizetype>("chunk");
    QTest::addColumn<QList<QByteArray>>("expectedPayloads");
    QTest::addColumn<bool>("expectInvalid");
    QTest::addColumn<qsizetype>("expectedBuffered");

    const QByteArray first = quillora::makeFrame("\x01{\"type\":\"hello\"}");
    // Longer than the largest chunk below, so in the chunked runs this frame spans at least two
    // reads.
    const QByteArray second = quillora::makeFrame(QByteArray(5000, 'd'));
    const QByteArray third = quillora::makeFrame("\x02\x00\x01T");

    // `buffered` counts the length bytes as well, and is not checked for rows marked invalid.
    struct Row
    {
        const char *name;
        QByteArray stream;
        QList<QByteArray> payloads;
        bool invalid;
        qsizetype buffered;
    };
    // The limit lies between 0x00800000, which is accepted and waits with 4 + 1 = 5 bytes held,
    // and 0x00800001, which is refused from the length alone. 0x80000001 would turn negative if
    // the length were read as a signed 32-bit number.
    const Row rows[] = {
        {"single kind byte", QByteArray("\x00\x00\x00\x01\x01", 5), {QByteArray("\x01", 1)}, false, 0},
        {"length zero", QByteArray("\x00\x00\x00\x00\x01", 5), {}, true, 0},
        {"length 8,388,609", QByteArray("\x00\x80\x00\x01\x01", 5), {}, true, 0},
        {"length 8,388,608 waits", QByteArray("\x00\x80\x00\x00\x01", 5), {}, false, 5},
        {"two frames and three bytes of a third", first + second + third.first(3),
         {first.sliced(4), second.sliced(4)}, false, 3},
        {"frames before an invalid length are kept", first + lengthPrefix(0) + third,
         {first.sliced(4)}, true, 0},
        {"nothing after an invalid length", lengthPrefix(0x80000001) + first, {}, true, 0},
        {"partial header", QByteArray("\x00\x00", 2), {}, false, 2},
    };
    // Every stream whole, one byte per read, and in reads that split headers.
    const qsizetype chunks[] = {0, 1, 3, 4096};
    for (const Row &row : rows) {
        for (qsizetype chunk : chunks) {
            // The chunk is part of the name, which keeps the four runs of one stream apart in the
            // test output.
            QTest::addRow("%s, chunk %lld", row.name, qlonglong(chunk))
                << row.stream << chunk << row.payloads << row.invalid << row.buffered;
        }
    }
}

void FrameTest::decoder()
{
    QFETCH(QByteArray, stream);
    QFETCH(qsizetype, chunk);
    QFETCH(QList<QByteArray>, expectedPayloads);
    QFETCH(bool, expectInvalid);
    QFETCH(qsizetype, expectedBuffered);

    const DecodeRun run = decodeInChunks(stream, chunk);
    QCOMPARE(run.payloads, expectedPayloads);
    QCOMPARE(run.last == FrameDecoder::Result::InvalidLength, expectInvalid);
    // After an invalid length the decoder stops taking input, so what it
    // holds depends on the chunking.
    if (!expectInvalid)
        QCOMPARE(run.buffered, expectedBuffered);
}

void FrameTest::decoderDeliversLargestFrameWhole()
{
    QByteArray payload(int(maxFramePayloadLength), '\0');
    // The step of 7 repeats after 256 bytes; adding i >> 16 shifts the pattern in each 64 KiB
    // block. Byte 65,536 is therefore 1 where byte 0 is 0, and a misplaced block shows.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7 + (i >> 16));
    const QByteArray stream = quillora::makeFrame(payload) + quillora::makeFrame(QByteArray("\x01", 1));

    // The stream is 8,388,612 + 5 bytes, so eight chunks of 1 MiB leave a ninth of 9 bytes: the
    // last 4 of the large frame and the whole small one. That one append has to yield two frames.
    const DecodeRun run = decodeInChunks(stream, 1024 * 1024);
    QCOMPARE(run.payloads.size(), 2);
    QVERIFY(run.payloads.at(0) == payload);
    QCOMPARE(run.payloads.at(1), QByteArray("\x01", 1));
    QCOMPARE(run.buffered, 0);
}

void FrameTest::decoderStaysInvalid()
{
    FrameDecoder decoder;
    decoder.append(lengthPrefix(0));
    QByteArrayView payload;
    QCOMPARE(decoder.next(&payload), FrameDecoder::Result::InvalidLength);
    // A well-formed frame after the bad length must not revive the decoder, because the place
    // where frames start is lost.
    decoder.append(quillora::makeFrame(QByteArray("\x01", 1)));
    QCOMPARE(decoder.next(&payload), FrameDecoder::Result::InvalidLength);
    QVERIFY(payload.isEmpty());
}

void FrameTest::decoderHoldsWhatArrivedNotWhatIsAnnounced()
{
    // A frame announced at the largest length, of which a few bytes came,
    // then a megabyte more: the buffer follows what arrived.
    FrameDecoder decoder;
    decoder.append(lengthPrefix(maxFramePayloadLength) + QByteArray(16, '\x07'));
    QByteArrayView payload;
    QCOMPARE(decoder.next(&payload), FrameDecoder::Result::NeedMoreData);
    // 20 bytes came in while 8 MiB were announced, so a buffer reserved from the length would far
    // exceed this bound.
    QVERIFY2(decoder.allocatedBytes() < 64 * 1024, qPrintable(QString::number(decoder.allocatedBytes())));
    const QByteArray megabyte(1024 * 1024, '\x07');
    decoder.append(megabyte);
    QCOMPARE(decoder.next(&payload), FrameDecoder::Result::NeedMoreData);
    // About 1 MiB is held now; the bound leaves room for a buffer that grows ahead of its content.
    QVERIFY2(decoder.allocatedBytes() < 3 * 1024 * 1024, qPrintable(QString::number(decoder.allocatedBytes())));

    // Quiet inside the frame, it gives back what it does not use, and
    // still completes the frame.
    decoder.compact();
    QVERIFY(decoder.allocatedBytes() <= decoder.bufferedBytes() + 64);
    // Exactly what the frame still lacks: 8,388,608 - 16 - 1,048,576 = 7,340,016 bytes.
    decoder.append(QByteArray(int(maxFramePayloadLength) - 16 - megabyte.size(), '\x07'));
    QCOMPARE(decoder.next(&payload), FrameDecoder::Result::Frame);
    QCOMPARE(payload.size(), qsizetype(maxFramePayloadLength));
}

// No application object is created; these tests run without an event loop.
QTEST_APPLESS_MAIN(FrameTest)
#include "tst_frames.moc"
