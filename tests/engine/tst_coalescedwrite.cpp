// Many requests, few writes: a burst shares one write per spacing, a single
// change is written at once, and nothing due is lost when the owner ends.
#include "engine/CoalescedWrite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

using namespace quillora;
using namespace std::chrono_literals;

class CoalescedWriteTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstRequestIsWrittenAtTheNextPass()
    {
        int writes = 0;
        CoalescedWrite write(10s, [&] { ++writes; });
        write.request();
        write.request();
        QCOMPARE(writes, 0); // not from inside the caller's change
        QTRY_COMPARE_WITH_TIMEOUT(writes, 1, 1000); // far sooner than the spacing
        QVERIFY(!write.isDue());
    }

    void aBurstSharesOneWritePerSpacing()
    {
        int writes = 0;
        QElapsedTimer sinceFirst;
        qint64 secondAt = -1;
        CoalescedWrite write(200ms, [&] {
            if (++writes == 1)
                sinceFirst.start();
            else
                secondAt = sinceFirst.elapsed();
        });
        write.request();
        QTRY_COMPARE(writes, 1);
        for (int i = 0; i < 100; ++i) {
            write.request();
            QCoreApplication::processEvents();
        }
        QVERIFY(write.isDue());
        QTRY_COMPARE(writes, 2);
        QVERIFY2(secondAt >= 190, qPrintable(QString::number(secondAt)));
        QVERIFY(!write.isDue());
    }

    void flushWritesOnlyWhatIsDue()
    {
        int writes = 0;
        CoalescedWrite write(10s, [&] { ++writes; });
        write.flush();
        QCOMPARE(writes, 0);
        write.request();
        write.flush();
        QCOMPARE(writes, 1);
        write.request(); // within the spacing: due in 10 s, flushed now
        QVERIFY(write.isDue());
        write.flush();
        QCOMPARE(writes, 2);
        QVERIFY(!write.isDue());
    }

    void writeNowTakesWhatWasDueWithIt()
    {
        int writes = 0;
        CoalescedWrite write(10s, [&] { ++writes; });
        write.writeNow();
        write.request();
        QVERIFY(write.isDue());
        write.writeNow();
        QCOMPARE(writes, 2);
        QVERIFY(!write.isDue());
        write.flush();
        QCOMPARE(writes, 2);
    }
};

QTEST_GUILESS_MAIN(CoalescedWriteTest)
#include "tst_coalescedwrite.moc"
