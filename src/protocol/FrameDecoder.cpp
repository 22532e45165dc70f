#include "protocol/FrameDecoder.h"

#include "protocol/Frame.h"

#include <QIODevice>
#include <QtEndian>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace quillora {

void FrameDecoder::prepareAppend(qsizetype count)
{
    // Drop what next() consumed in one step, so a read that carried many
    // frames costs one move of the unconsumed tail, not one per frame.
    if (m_offset > 0) {
        if (m_offset == m_buffer.size())
            m_buffer.resize(0); // keeps the allocation for the next read
        else
            m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    // The buffer grows with the bytes that arrived, never to the length a
    // frame announces: a peer that announces 8 MiB and stops after a few
    // bytes makes us hold a few bytes. Growth doubles, so a large frame
    // costs a few moves, not one per read.
    const qsizetype needed = m_buffer.size() + count;
    if (m_buffer.capacity() < needed)
        m_buffer.reserve(qMax(needed, 2 * m_buffer.capacity()));
}

void FrameDecoder::compact()
{
    if (bufferedBytes() == 0) {
        releaseIfEmpty();
        return;
    }
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.squeeze();
}

void FrameDecoder::releaseIfEmpty()
{
    if (bufferedBytes() == 0 && m_buffer.capacity() > 0) {
        m_buffer = QByteArray();
        m_offset = 0;
    }
}

QByteArray FrameDecoder::takeUnconsumed()
{
    QByteArray rest = m_buffer.sliced(m_offset);
    m_buffer = QByteArray();
    m_offset = 0;
    return rest;
}

void FrameDecoder::append(QByteArrayView bytes)
{
    if (m_invalid || bytes.isEmpty())
        return;
    prepareAppend(bytes.size());
    m_buffer.append(bytes);
}

qint64 FrameDecoder::appendFrom(QIODevice &device, qint64 maxLength)
{
    const qint64 wanted = qMin(maxLength, device.bytesAvailable());
    if (m_invalid || wanted <= 0)
        return 0;
    const qint64 count = appendRead(qsizetype(wanted), [&device](char *to, qsizetype room) {
        return device.read(to, room);
    });
    return qMax<qint64>(count, 0);
}

qint64 FrameDecoder::appendFromDescriptor(int descriptor, qint64 maxLength)
{
    if (m_invalid || maxLength <= 0) {
        errno = 0;
        return -1;
    }
    // Room for what the socket holds, not for the largest read: a buffer
    // sized by the read would hold 1 MiB for a few bytes.
    int waiting = 0;
    if (::ioctl(descriptor, FIONREAD, &waiting) < 0)
        waiting = 0;
    const qint64 wanted = qMin(maxLength, qMax<qint64>(minimumReadRoom, waiting));
    return appendRead(qsizetype(wanted), [descriptor](char *to, qsizetype room) {
        ssize_t count;
        do {
            count = ::read(descriptor, to, size_t(room));
        } while (count < 0 && errno == EINTR);
        return qint64(count);
    });
}

FrameDecoder::Result FrameDecoder::next(QByteArrayView *payload)
{
    if (m_invalid)
        return Result::InvalidLength;
    const qsizetype available = m_buffer.size() - m_offset;
    if (available < frameHeaderLength)
        return Result::NeedMoreData;

    const char *start = m_buffer.constData() + m_offset;
    const quint32 length = qFromBigEndian<quint32>(start);
    if (length == 0 || length > m_maxPayloadLength) {
        m_invalid = true;
        return Result::InvalidLength;
    }
    const qsizetype frameLength = frameHeaderLength + qsizetype(length);
    if (available < frameLength)
        return Result::NeedMoreData;

    if (payload)
        *payload = QByteArrayView(start + frameHeaderLength, qsizetype(length));
    m_offset += frameLength;
    return Result::Frame;
}

} // namespace quillora
