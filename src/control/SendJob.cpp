/*
 * Carries one send request through a phase that only moves forward: idle, waiting for devices,
 * sending, done. Engine signals and timers drive it after start(); handlers check the phase or
 * their own bookkeeping and ignore what comes too early or too late. Files go out a window at a
 * time, and their records pass through m_throttle before the handlers see them. Failures are
 * collected along the way, and finished is emitted at most once, with the exit code and the
 * collected lines.
 */
#include "control/SendJob.h"

#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

#include "control/PeerSelection.h"
#include "engine/TransferManager.h"

#include <QFileInfo>
#include <QUrl>

namespace quillora {

// Only wires things up: nothing is sent or timed until start(). m_window is a copy of the option
// because answersAreSlow() may widen it during the run.
SendJob::SendJob(TransferManager &manager, ControlProtocol::SendRequest request, Options options, QObject *parent)
    : QObject(parent)
    , m_manager(&manager)
    , m_request(std::move(request))
    , m_options(options)
    , m_window(options.window)
{
    for (QTimer *timer : {&m_waitDeadline, &m_quietTimer, &m_idleTimer, &m_textTimer, &m_answerWait})
        timer->setSingleShot(true);
    connect(&m_answerWait, &QTimer::timeout, this, &SendJob::answersAreSlow);
    connect(&m_waitDeadline, &QTimer::timeout, this, &SendJob::waitDeadlinePassed);
    connect(&m_quietTimer, &QTimer::timeout, this, &SendJob::checkPeers);
    // Ends the whole job, whatever is still in flight. Each change of a followed record restarts
    // this timer, so it measures silence and not the total duration.
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        addFailure(localizedFormat(QStringLiteral("send_idle_format"),
                                   qint64(std::chrono::duration_cast<std::chrono::minutes>(m_options.idleLimit).count())));
        finish(SendOutcome::failed);
    });
    // Gives up on the unconfirmed texts only: files still in flight carry on, and the job ends
    // here only if nothing else is left.
    connect(&m_textTimer, &QTimer::timeout, this, [this] {
        for (const QString &peerName : std::as_const(m_pendingTexts))
            addFailure(localizedFormat(QStringLiteral("send_text_unconfirmed_format"), peerName));
        m_pendingTexts.clear();
        finishIfDone();
    });

    connect(&manager, &TransferManager::nearbyPeersChanged, this, &SendJob::checkPeers);
    connect(&manager, &TransferManager::connectedPeerNamesChanged, this, &SendJob::checkPeers);
    for (const auto changed : {&TransferManager::transferAdded, &TransferManager::transferChanged}) {
        connect(&manager, changed, this, [this](const TransferRecord &record) {
            if (m_phase == Phase::sending)
                m_throttle.change(record);
        });
    }
    // A record pushed out of the engine's list by newer ones still runs:
    // it is followed through the engine's reports of unlisted transfers.
    connect(&manager, &TransferManager::unlistedTransferChanged, this, [this](const TransferRecord &record) {
        if (m_phase == Phase::sending)
            m_throttle.change(record);
    });
    // Leaving the engine's list is not the end of a transfer: one that still runs unlisted stays
    // watched, and only one that is neither listed nor running counts as gone.
    connect(&manager, &TransferManager::transferRemoved, this, [this](const QUuid &id) {
        if (m_phase == Phase::sending && !(m_manager && m_manager->runsUnlisted(id)))
            m_throttle.remove(id);
    });
    connect(&manager, &TransferManager::textSent, this, &SendJob::handleTextSent);
    // The engine going away ends everything it carried.
    connect(&manager, &QObject::destroyed, this, [this] {
        addFailure(localized(QStringLiteral("control_service_stopped")));
        finish(SendOutcome::failed);
    });
    connect(&m_throttle, &TransferThrottle::recordChanged, this, &SendJob::handleRecordChanged);
    connect(&m_throttle, &TransferThrottle::recordGone, this, &SendJob::handleRecordGone);
}

void SendJob::start()
{
    if (m_phase != Phase::idle || !m_manager)
        return;
    m_phase = Phase::waitingForPeers;
    m_clock.start();
    // Credits the quiet time from before the job. With 5000 already quiet this becomes -5000, so
    // at elapsed time 0 the devices count as quiet for 5000 and a quiet period of 2000 is already
    // over.
    m_lastNewPeerAt = -m_options.alreadyQuietFor.count();
    // Devices already there when the job starts are not news.
    for (const PeerInfo &peer : readyPeers(m_manager->nearbyPeers(), m_manager->connectedPeerNames()))
        m_seenPeerIds.insert(peer.id);
    // Started before checkPeers(), which may begin sending at once and then stops this timer
    // again. Fractions count: 0.5 seconds gives 500 ms.
    m_waitDeadline.start(std::chrono::milliseconds(qint64(m_request.waitSeconds * 1000)));
    checkPeers();
}

void SendJob::checkPeers()
{
    if (m_phase != Phase::waitingForPeers || !m_manager)
        return;
    const QList<PeerInfo> ready = readyPeers(m_manager->nearbyPeers(), m_manager->connectedPeerNames());
    // A named device needs no quiet period: one match starts the sending at once. Several matches
    // fail the job instead of picking one, listing the ids to choose from. No match just keeps
    // waiting for the next peer change or the deadline.
    if (m_request.to) {
        const PeerMatch match = matchPeer(ready, *m_request.to);
        if (match.peers.size() == 1) {
            beginSending(match.peers);
        } else if (match.peers.size() > 1) {
            QStringList ids;
            for (const PeerInfo &peer : match.peers)
                ids.append(peer.id);
            addFailure(localizedFormat(QStringLiteral("send_name_ambiguous_format"), *m_request.to,
                                       ids.join(localized(QStringLiteral("list_separator")))));
            finish(SendOutcome::failed);
        }
        return;
    }

    const qint64 now = m_clock.elapsed();
    // Ids are never taken out of the seen set, so a device that drops and reconnects does not
    // restart the quiet period.
    for (const PeerInfo &peer : ready) {
        if (!m_seenPeerIds.contains(peer.id)) {
            m_seenPeerIds.insert(peer.id);
            m_lastNewPeerAt = now;
        }
    }
    if (ready.isEmpty())
        return;
    const qint64 quietFor = now - m_lastNewPeerAt;
    // Without a named device, sending waits until no new one has appeared for the quiet period. If
    // the last came at 3000 and it is now 3400, a period of 1000 leaves 600 on the timer, which
    // then calls this method again.
    if (quietFor >= m_options.quietPeriod.count())
        beginSending(ready);
    else
        m_quietTimer.start(std::chrono::milliseconds(m_options.quietPeriod.count() - quietFor));
}

void SendJob::waitDeadlinePassed()
{
    // The last resort of the waiting phase. A named device that is not there is never replaced by
    // others that are; the job then ends with noPeer, not failed.
    if (m_phase != Phase::waitingForPeers || !m_manager)
        return;
    const QList<PeerInfo> ready = readyPeers(m_manager->nearbyPeers(), m_manager->connectedPeerNames());
    if (!m_request.to && !ready.isEmpty()) {
        // Devices kept arriving; take the ones there are.
        beginSending(ready);
        return;
    }
    const QString seconds = QString::number(m_request.waitSeconds);
    addFailure(m_request.to ? localizedFormat(QStringLiteral("send_no_device_named_format"), *m_request.to, seconds)
                            : localizedFormat(QStringLiteral("send_no_device_format"), seconds));
    finish(SendOutcome::noPeer);
}

void SendJob::beginSending(const QList<PeerInfo> &targets)
{
    // Set before anything is offered, because issueFiles(), finishIfDone() and the record signals
    // do nothing in any other phase.
    m_phase = Phase::sending;
    m_waitDeadline.stop();
    m_quietTimer.stop();
    m_idleTimer.start(m_options.idleLimit);
    for (const QString &path : std::as_const(m_request.files))
        m_items.append({path, targets});
    sendTexts(targets);
    issueFiles();
    // Needed when every text and file was refused on the spot, or there were none: no later signal
    // would end the job.
    finishIfDone();
}

void SendJob::sendTexts(const QList<PeerInfo> &targets)
{
    if (!m_request.text || !m_manager)
        return;
    for (const PeerInfo &peer : targets) {
        const auto messageId = m_manager->sendText(*m_request.text, peer.id);
        // One refused device does not stop the others. Its text is reported as finished here,
        // since it has no message id that handleTextSent() could match.
        if (!messageId) {
            const QString reason = m_manager->lastError();
            const QString why = reason.isEmpty() ? localized(QStringLiteral("send_not_sent")) : reason;
            addFailure(localizedFormat(QStringLiteral("send_text_to_failed_format"), peer.name, why));
            Q_EMIT textFinished(peer.name, why);
            continue;
        }
        m_pendingTexts.insert(*messageId, peer.name);
    }
    if (!m_pendingTexts.isEmpty())
        m_textTimer.start(m_options.textAnswerLimit);
}

void SendJob::scheduleIssue()
{
    // Called from the engine's own change signals: offer the next files
    // after the engine has finished its current step.
    if (m_issueScheduled)
        return;
    // Folds many changes into one pass: five records ending in the same step queue one call. The
    // flag is cleared before issueFiles(), so changes raised during the pass can queue another.
    m_issueScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        m_issueScheduled = false;
        issueFiles();
        finishIfDone();
    }, Qt::QueuedConnection);
}

void SendJob::issueFiles()
{
    if (m_phase != Phase::sending || !m_manager)
        return;
    // Devices that ask get whole windows: the next once this one is through.
    if (m_peersAsk && !m_inFlight.isEmpty())
        return;
    offerFiles();
}

void SendJob::answersAreSlow()
{
    if (m_phase != Phase::sending || !m_manager || m_peersAsk)
        return;
    // Answers came during the pause: the devices accept by themselves.
    if (m_answers != m_answersBeforePause || m_inFlight.isEmpty() || m_unanswered.size() != m_inFlight.size())
        return;
    // Stays set for the rest of the job. From now on issueFiles() holds back until the window has
    // emptied; this call to offerFiles() goes around that check to fill the widened window right
    // away.
    m_peersAsk = true;
    m_window = std::max(m_window, m_options.askingWindow);
    offerFiles();
}

void SendJob::offerFiles()
{
    // The window counts records, not files, and is checked once per file, so it can be overshot.
    // With a window of 4 and three devices, the first file makes 3 in flight, the second is still
    // let through and makes 6.
    while (m_inFlight.size() < m_window && m_nextItem < m_items.size()) {
        const Item item = m_items.at(m_nextItem++);
        QStringList peerIds;
        for (const PeerInfo &peer : item.peers)
            peerIds.append(peer.id);
        const QHash<QString, QList<QUuid>> ids = m_manager->sendFilesToPeers({QUrl::fromLocalFile(item.path)}, peerIds);
        const qint64 size = QFileInfo(item.path).size();
        for (const PeerInfo &peer : item.peers) {
            const QList<QUuid> recordIds = ids.value(peer.id);
            if (recordIds.isEmpty()) {
                // The engine's last error is used only when no device got a record. When some did,
                // a device left out is reported as not connected.
                const QString reason = ids.isEmpty() ? m_manager->lastError() : QString();
                addFailure(localizedFormatList(QStringLiteral("send_file_failed_format"),
                                               {QFileInfo(item.path).fileName(), peer.name,
                                                reason.isEmpty() ? localized(QStringLiteral("send_not_connected")) : reason}));
                continue;
            }
            for (const QUuid &id : recordIds)
                follow(id, size);
        }
    }
    // The pause is timed only when a full window holds back further files; otherwise a wider
    // window would gain nothing. A running pause is not restarted, as that would put off its end.
    if (!m_peersAsk && m_nextItem < m_items.size() && m_inFlight.size() >= m_window && !m_answerWait.isActive()) {
        m_answersBeforePause = m_answers;
        m_answerWait.start(m_options.answerPause);
    }
}

void SendJob::follow(const QUuid &id, qint64 size)
{
    // Entered before the throttle hears of the record, because handleRecordChanged() and
    // handleRecordGone() ignore ids that are not in m_inFlight.
    m_inFlight.insert(id, size);
    m_unanswered.insert(id);
    m_throttle.watch(id);
    // The record was added (and maybe already changed) before its id was
    // known: report where it stands now.
    if (const TransferRecord *record = m_manager->findTransferRecord(id))
        m_throttle.change(*record);
    else if (!m_manager->runsUnlisted(id))
        m_throttle.remove(id);
}

void SendJob::handleRecordChanged(const TransferRecord &record)
{
    const auto entry = m_inFlight.constFind(record.id);
    if (entry == m_inFlight.cend())
        return;
    m_idleTimer.start(m_options.idleLimit);
    // The remove succeeds once per record, so each counts as one answer however many changes
    // follow it. Going straight from waiting to a final state counts too.
    if (record.state.kind != TransferStateKind::waiting && m_unanswered.remove(record.id))
        ++m_answers;
    Q_EMIT transferChanged(TransferUpdate::fromRecord(record, *entry));
    if (!record.state.isFinal())
        return;
    m_inFlight.remove(record.id);
    m_throttle.unwatch(record.id);
    // Only the failed kind marks the job as failed; any other final state just frees its place in
    // the window.
    if (record.state.kind == TransferStateKind::failed)
        addFailure(localizedFormatList(QStringLiteral("send_file_failed_format"),
                                       {record.name, record.peerName, record.state.message}));
    scheduleIssue();
}

void SendJob::handleRecordGone(const QUuid &id)
{
    // A record that already reached a final state has left m_inFlight, so its later removal from
    // the engine's list is not taken for a failure.
    if (!m_inFlight.remove(id))
        return;
    m_unanswered.remove(id);
    addFailure(localized(QStringLiteral("send_outcome_unknown")));
    scheduleIssue();
}

void SendJob::handleTextSent(const QString &messageId, const QString &error)
{
    // Skips texts this job did not send, and confirmations that come after the text timer has
    // given up on them.
    const auto entry = m_pendingTexts.find(messageId);
    if (entry == m_pendingTexts.end())
        return;
    const QString peerName = *entry;
    m_pendingTexts.erase(entry);
    if (!error.isEmpty())
        addFailure(localizedFormat(QStringLiteral("send_text_to_failed_format"), peerName, error));
    Q_EMIT textFinished(peerName, error);
    if (m_pendingTexts.isEmpty())
        m_textTimer.stop();
    scheduleIssue();
}

void SendJob::addFailure(const QString &line)
{
    // Does not end the job: the remaining files and texts still go out, and the flag turns the
    // final result into failed.
    m_anyFailed = true;
    m_errors.append(line);
}

void SendJob::finishIfDone()
{
    if (m_phase == Phase::sending && m_nextItem >= m_items.size() && m_inFlight.isEmpty() && m_pendingTexts.isEmpty())
        finish(m_anyFailed ? SendOutcome::failed : SendOutcome::succeeded);
}

// The first call decides the exit code; later ones do nothing. The errors are copied here, so
// failures must be added before this call. The signal is queued, so the calling method returns
// before a receiver reacts, for instance by deleting the job.
void SendJob::finish(int exitCode)
{
    if (m_phase == Phase::done)
        return;
    m_phase = Phase::done;
    for (QTimer *timer : {&m_waitDeadline, &m_quietTimer, &m_idleTimer, &m_textTimer, &m_answerWait})
        timer->stop();
    const SendOutcome outcome{exitCode, m_errors};
    QMetaObject::invokeMethod(this, [this, outcome] { Q_EMIT finished(outcome); }, Qt::QueuedConnection);
}

} // namespace quillora
