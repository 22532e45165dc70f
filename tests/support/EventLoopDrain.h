#pragma once

#include <QCoreApplication>
#include <QEvent>

namespace quillora::test {

// Runs what objects destroyed at the end of a test left queued: a pending
// send is resumed from the event loop, so without this its coroutine would
// still be suspended when the test program exits (and reported as a leak).
inline void drainPostedEvents()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace quillora::test
