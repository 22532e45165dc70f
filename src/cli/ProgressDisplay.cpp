/*
 * Turns transfer updates into output on stdout, in one of three modes. In json mode each update is
 * printed as it comes; otherwise it is matched by id to an entry in the list of running transfers,
 * which also carries the clock for the speed. A final update takes the entry out and prints one
 * line through printAbove, which wipes the bars first and lets the timer draw the remaining ones
 * below. Erasing works only while m_drawnLines equals the number of lines redraw printed last,
 * with nothing printed in between.
 */
#include "cli/ProgressDisplay.h"

#include "control/ControlProtocol.h"
#include "cli/TerminalText.h"
#include "control/TransferEvents.h"
#include "strings/LocalizedStrings.h"

#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <cstdio>

namespace quillora {
namespace {

// Transfers past the eighth share one summary line, so eraseBars never has to climb more than 9
// lines.
constexpr int maxBars = 8;
// eraseBars counts one terminal row per bar, so a line must not wrap; 78 fits the usual 80
// columns.
constexpr int lineWidth = 78;

// Decimal megabytes with one digit after the point: 12300000 bytes per second gives 12.3, written
// as the locale does.
QString speedText(double bytesPerSecond)
{
    return localizedFormat(QStringLiteral("cli_speed_format"), QLocale().toString(bytesPerSecond / 1e6, 'f', 1));
}

} // namespace

ProgressDisplay::ProgressDisplay(Mode mode, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_out(stdout)
{
    // Bars are redrawn at most ten times a second, however fast updates come.
    m_redrawTimer.setSingleShot(true);
    m_redrawTimer.setInterval(100);
    connect(&m_redrawTimer, &QTimer::timeout, this, &ProgressDisplay::redraw);
}

ProgressDisplay::~ProgressDisplay() = default;

void ProgressDisplay::showTransfer(const TransferUpdate &update)
{
    if (m_mode == Mode::json) {
        m_out << QString::fromUtf8(transferEventJson(update, QLatin1StringView("event"), QLatin1StringView("transfer")))
              << '\n';
        // Flushed per event, so a program reading through a pipe gets it at once.
        m_out.flush();
        return;
    }

    auto running = std::find_if(m_running.begin(), m_running.end(),
                                [&](const Running &entry) { return entry.update.id == update.id; });
    if (running == m_running.end()) {
        // A transfer first heard of when it is over has no measured time; 0 seconds keeps the
        // speed out of its line. In bars mode the same case is added and removed again below, also
        // with 0.
        if (update.state.isFinal() && m_mode == Mode::lines) {
            printAbove(finishedLine(update, 0));
            return;
        }
        m_running.append(Running{update, {}, false});
        // The iterator is taken anew, since append may have moved the entries.
        running = m_running.end() - 1;
        running->sinceStart.start();
    }
    if (!running->transferring && update.state.kind == TransferStateKind::transferring) {
        // Speed counts from the first byte, not from the offer.
        running->transferring = true;
        running->sinceStart.restart();
    }
    running->update = update;
    if (update.state.isFinal()) {
        const double seconds = running->transferring ? running->sinceStart.elapsed() / 1000.0 : 0;
        // Erased before printing, so that printAbove restarts the timer only when other transfers
        // are left. The seconds are read earlier because this ends the entry.
        m_running.erase(running);
        printAbove(finishedLine(update, seconds));
        return;
    }
    // A timer already running is left alone: restarting it on updates that come faster than 100 ms
    // would put off the redraw for as long as they last.
    if (m_mode == Mode::bars && !m_redrawTimer.isActive())
        m_redrawTimer.start();
}

void ProgressDisplay::showText(const QString &peerName, const QString &error)
{
    if (m_mode == Mode::json) {
        QJsonObject event{{QStringLiteral("event"), QStringLiteral("textSent")}, {QStringLiteral("peerName"), peerName}};
        if (!error.isEmpty())
            event.insert(QStringLiteral("error"), error);
        m_out << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)) << '\n';
        m_out.flush();
        return;
    }
    printAbove(error.isEmpty() ? localizedFormat(QStringLiteral("cli_text_sent_format"), printableOnTerminal(peerName))
                               : localizedFormat(QStringLiteral("cli_text_failed_format"), printableOnTerminal(peerName),
                                                 error));
}

void ProgressDisplay::finish()
{
    // Stopped first, or a pending redraw could put the bars back after they were erased.
    m_redrawTimer.stop();
    if (m_mode == Mode::bars)
        eraseBars();
    m_out.flush();
}

QString ProgressDisplay::barLine(const QString &name, const QString &peerName, double progress, double bytesPerSecond,
                                 int width)
{
    // A progress that is NaN or infinite counts as 0, and the bounds keep both parts of the bar
    // from getting a negative length.
    const double fraction = std::isfinite(progress) ? qBound(0.0, progress, 1.0) : 0.0;
    constexpr int barWidth = 20;
    // Rounded down like the percentage, so a full bar means done: 0.999 gives 19 of 20 marks and
    // 99%.
    const int filled = int(std::floor(fraction * barWidth));
    const QString bar = QString(filled, QLatin1Char('#')) + QString(barWidth - filled, QLatin1Char('-'));
    const QString tail = QStringLiteral("  [%1] %2%  %3")
                             .arg(bar)
                             .arg(int(std::floor(fraction * 100)), 3)
                             .arg(speedText(bytesPerSecond));
    QString head = printableOnTerminal(name) + QStringLiteral(" → ") + printableOnTerminal(peerName);
    // The names get what the tail leaves: with "12.3 MB/s" the tail takes 40 of 78 columns, so a
    // head over 38 is cut to 37 characters and "…". At least 8 stay, even if the line then exceeds
    // width.
    const int room = std::max(8, width - int(tail.size()));
    if (head.size() > room)
        head = head.left(room - 1) + QStringLiteral("…");
    return head.leftJustified(room) + tail;
}

// Expects a final update, since every state but failed is worded as completed.
QString ProgressDisplay::finishedLine(const TransferUpdate &update, double seconds)
{
    const QString what = printableOnTerminal(update.name) + QStringLiteral(" → ") + printableOnTerminal(update.peerName);
    if (update.state.kind == TransferStateKind::failed)
        return localizedFormat(QStringLiteral("cli_send_failed_format"), what, printableOnTerminal(update.state.message));
    QString line = localizedFormat(QStringLiteral("cli_send_completed_format"), what);
    // A negative size leaves out the whole bracket.
    if (update.size >= 0) {
        line += QStringLiteral(" (%1").arg(QLocale().formattedDataSize(update.size));
        if (seconds > 0.05)
            line += localized(QStringLiteral("list_separator")) + speedText(update.size / seconds);
        line += QLatin1Char(')');
    }
    return line;
}

void ProgressDisplay::printAbove(const QString &line)
{
    if (m_mode == Mode::bars)
        eraseBars();
    m_out << line << '\n';
    m_out.flush();
    if (m_mode == Mode::bars && !m_running.isEmpty() && !m_redrawTimer.isActive())
        m_redrawTimer.start();
}

void ProgressDisplay::eraseBars()
{
    // Cursor up over the bars drawn last time, clearing to the end.
    if (m_drawnLines > 0)
        m_out << "\x1b[" << m_drawnLines << "F\x1b[J";
    // Makes a second erase do nothing; otherwise the cursor would climb into the finished lines
    // above.
    m_drawnLines = 0;
}

void ProgressDisplay::redraw()
{
    eraseBars();
    int shown = 0;
    for (const Running &running : std::as_const(m_running)) {
        if (shown == maxBars)
            break;
        const TransferUpdate &update = running.update;
        const double seconds = running.sinceStart.elapsed() / 1000.0;
        // The bytes done are worked out from the progress: 0.25 of 40000000 is 10000000, which
        // after 2 seconds shows as 5.0 MB/s, an average since the transfer began.
        const double bytes = update.size > 0 ? update.progress * double(update.size) : 0;
        const double speed = running.transferring && seconds > 0.05 ? bytes / seconds : 0;
        m_out << barLine(update.name, update.peerName, update.progress, speed, lineWidth) << '\n';
        ++shown;
    }
    if (m_running.size() > maxBars) {
        m_out << localizedFormat(QStringLiteral("cli_more_running_format"), qint64(m_running.size() - maxBars)) << '\n';
        ++shown;
    }
    // The summary line counts too: 11 running transfers draw 8 bars and one line for the other 3,
    // so 9.
    m_drawnLines = shown;
    m_out.flush();
    std::fflush(stdout);
}

} // namespace quillora
