#pragma once

#include "control/TransferUpdate.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTextStream>
#include <QTimer>

namespace quillora {

// What `quillora send` shows while its transfers run: on a terminal a
// progress bar per running file (name, percent, MB/s) under the lines of
// the files already finished; otherwise one line per finished file; with
// --json the transfer events themselves.
class ProgressDisplay : public QObject
{
    Q_OBJECT

public:
    enum class Mode { bars, lines, json };

    explicit ProgressDisplay(Mode mode, QObject *parent = nullptr);
    ~ProgressDisplay() override;

    void showTransfer(const TransferUpdate &update);
    void showText(const QString &peerName, const QString &error);
    // Clears the bars before the final messages.
    void finish();

    // "name → peer  [#####-----]  42%  12.3 MB/s", cut to width.
    static QString barLine(const QString &name, const QString &peerName, double progress, double bytesPerSecond,
                           int width);
    static QString finishedLine(const TransferUpdate &update, double seconds);

private:
    struct Running
    {
        TransferUpdate update;
        QElapsedTimer sinceStart;
        bool transferring = false;
    };

    void printAbove(const QString &line);
    void redraw();
    void eraseBars();

    Mode m_mode;
    QTextStream m_out;
    QList<Running> m_running;
    int m_drawnLines = 0;
    QTimer m_redrawTimer;
};

} // namespace quillora
