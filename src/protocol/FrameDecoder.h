#pragma once

#include "protocol/Frame.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cerrno>

class QIODevice;

namespace quillora {

// Cuts a byte stream into frame payloads. Holds at most one partial frame
// plus whatever was appended last, in a buffer that grows as bytes arrive;
// consumed bytes are dropped in one step per append rather than once per
// frame.
class FrameDecoder
{
public:
    enum class Result {
        NeedMoreData,
        Frame,        // *payload holds the next frame's payload
        InvalidLength // length 0 or above the maximum; the stream is unusable
                      // and every later call returns this again
    };

    // The largest payload accepted; the wire maximum unless lowered, e.g.
    // while the peer is unknown. Applies from the next frame on.
    void setMaxPayloadLength(quint32 length) { m_maxPayloadLength = length; }
    quint32 maxPayloadLength() const { return m_maxPayloadLength; }

    // The least room a read from a descriptor makes (it needs some to see
    // the end of the stream).
    static constexpr qint64 minimumReadRoom = 4096;

    void append(QByteArrayView bytes);
    // Reads up to maxLength available bytes from the device straight into
    // the buffer; returns the count read (0 when nothing was available).
    qint64 appendFrom(QIODevice &device, qint64 maxLength);
    // Reads up to maxLength bytes from a non-blocking descriptor straight
    // into the buffer: the count read, 0 at the end of the stream, -1 when
    // nothing was read (errno says why; 0 once the stream is invalid).
    qint64 appendFromDescriptor(int descriptor, qint64 maxLength);
    // Lets `read(char *to, qint64 room)` fill up to maxLength bytes at the
    // end of the buffer (e.g. plaintext out of a TLS link); returns what it
    // returned, with errno as it left it.
    template<typename Read>
    qint64 appendWith(qint64 maxLength, Read read)
    {
        if (m_invalid || maxLength <= 0)
            return 0;
        return appendRead(qsizetype(maxLength), read);
    }
    // Takes the bytes after the last frame cut: what followed them in the
    // stream belongs to another reader (the TLS link after a hello).
    QByteArray takeUnconsumed();
    // *payload points into the buffer and stays valid until the next append.
    Result next(QByteArrayView *payload);

    qsizetype bufferedBytes() const { return m_buffer.size() - m_offset; }
    // Gives the buffer's memory back when it holds nothing: a connection
    // that went quiet after a burst keeps no read buffer.
    void releaseIfEmpty();
    // Shrinks the buffer to the partial frame it holds: for a connection
    // that went quiet inside a frame. Costs a copy of that part.
    void compact();
    qsizetype allocatedBytes() const { return m_buffer.capacity(); }
    bool isInvalid() const { return m_invalid; }

private:
    void prepareAppend(qsizetype count);
    template<typename Read>
    qint64 appendRead(qsizetype maxCount, Read read);

    QByteArray m_buffer;
    qsizetype m_offset = 0; // start of the unconsumed bytes in m_buffer
    bool m_invalid = false;
    quint32 m_maxPayloadLength = maxFramePayloadLength;
};

// Makes room for up to maxCount bytes at the end of the buffer, lets `read`
// fill them, and keeps what it read. Returns what `read` returned, with
// errno as `read` left it.
template<typename Read>
inline qint64 FrameDecoder::appendRead(qsizetype maxCount, Read read)
{
    prepareAppend(maxCount);
    const qsizetype oldSize = m_buffer.size();
    m_buffer.resize(oldSize + maxCount);
    const qint64 count = read(m_buffer.data() + oldSize, maxCount);
    const int readError = errno;
    m_buffer.resize(oldSize + qsizetype(qMax<qint64>(count, 0)));
    errno = readError;
    return count;
}

} // namespace quillora
