#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace quillora {

// One write that many changes ask for. The first request after a quiet
// spell is written at the next pass of the event loop; requests that come
// within `spacing` of a write share one write when that time is up. So a
// single change is on disk at once, and a burst of them (thousands of small
// files ending, thirty devices connecting) costs a write per `spacing`.
// Its owner flushes it when it ends, while what the write reads still exists.
class CoalescedWrite
{
public:
    CoalescedWrite(std::chrono::milliseconds spacing, std::function<void()> write);
    CoalescedWrite(const CoalescedWrite &) = delete;
    CoalescedWrite &operator=(const CoalescedWrite &) = delete;

    void request();
    // Writes now if a write is due.
    void flush();
    // Writes now, due or not; what was due is written with it.
    void writeNow();
    bool isDue() const { return m_timer.isActive(); }

private:
    std::chrono::milliseconds m_spacing;
    std::function<void()> m_write;
    QTimer m_timer;
    QElapsedTimer m_sinceWrite; // invalid until the first write
};

} // namespace quillora
