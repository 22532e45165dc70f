// Measures how long the panel is busy while offers flood in:
// quillora_panel_flood [offers] [rounds] [drop|separate]. "drop": the offers
// share one batch id, as the files of one drop do, and make one card;
// "separate" (the default): each offer is a batch of its own. Prints the
// median of the rounds.
#include "FakeEngine.h"
#include "ui/NotificationPipeline.h"
#include "ui/Notifier.h"
#include "ui/PanelViewModel.h"
#include "ui/QmlSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickView>
#include <QTest>
#include <QTextStream>

#include <algorithm>

using namespace quillora;
using namespace quillora::test;

namespace {

class CountingNotifier final : public Notifier
{
public:
    int posts = 0;
    void post(const DesktopNotification &) override { ++posts; }
    void close(const QString &) override {}
    void setActionHandler(ActionHandler) override {}
};

} // namespace

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    const int offers = app.arguments().value(1, QStringLiteral("2000")).toInt();
    const int rounds = app.arguments().value(2, QStringLiteral("5")).toInt();
    const bool oneDrop = app.arguments().value(3) == QLatin1String("drop");
    QQmlEngine qml;
    prepareQmlEngine(qml);
    QList<qint64> busy;
    int posts = 0;
    for (int round = 0; round < rounds; ++round) {
        FakeEngine engine;
        PanelViewModel model(engine, nullptr);
        CountingNotifier notifier;
        NotificationPipeline pipeline(engine, notifier);
        QQuickView view(&qml, nullptr);
        view.setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        view.setSource(panelQmlUrl());
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return 1;
        QElapsedTimer timer;
        timer.start();
        // Each offer arrives on its own turn of the event loop, as from the network.
        for (int i = 0; i < offers; ++i) {
            IncomingFileOffer next =
                offer(QStringLiteral("o%1").arg(i), QStringLiteral("f%1.jpg").arg(i), 1000, QStringLiteral("P"));
            if (oneDrop)
                next.batchId = QStringLiteral("drop");
            engine.addOffer(next);
            QCoreApplication::processEvents();
        }
        busy.append(timer.elapsed());
        QTest::qWait(300); // the notification summary settles
        posts = notifier.posts;
    }
    std::sort(busy.begin(), busy.end());
    QTextStream(stdout) << offers << (oneDrop ? " offers in one drop" : " separate offers") << ": median busy " << busy[busy.size() / 2] << " ms over " << rounds
                        << " rounds (min " << busy.first() << ", max " << busy.last() << "), " << posts
                        << " notifications\n";
    return 0;
}
