/*
 * Merges write requests into one single-shot timer, whose timeout or flush() runs the callback.
 */
#include "engine/CoalescedWrite.h"

namespace quillora {

CoalescedWrite::CoalescedWrite(std::chrono::milliseconds spacing, std::function<void()> write)
    : m_spacing(spacing)
    , m_write(std::move(write))
{
    m_timer.setSingleShot(true);
    m_timer.callOnTimeout([this] { writeNow(); });
}

void CoalescedWrite::request()
{
    if (m_timer.isActive())
        return;
    // With a spacing of 500 ms and a write 200 ms ago, the wait is 300 ms; before any write it is
    // 0.
    const qint64 sinceWrite = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : m_spacing.count();
    m_timer.start(std::chrono::milliseconds(std::max<qint64>(0, m_spacing.count() - sinceWrite)));
}

void CoalescedWrite::flush()
{
    if (m_timer.isActive())
        writeNow();
}

void CoalescedWrite::writeNow()
{
    // Timer and clock are reset before the callback, so a request() made inside it arms a fresh
    // wait.
    m_timer.stop();
    m_sinceWrite.start();
    m_write();
}

} // namespace quillora
