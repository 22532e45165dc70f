#pragma once

#include "control/ControlProtocol.h"
#include "engine/PeerTypes.h"
#include "control/TransferThrottle.h"
#include "control/TransferUpdate.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <chrono>

namespace quillora {

class TransferManager;

// One `quillora send` carried out on an engine: waits for the devices,
// offers the files and the text, follows every transfer until it ends and
// reports the outcome once. Runs in the send command's own engine or in a
// running instance on behalf of a control-socket client.
class SendJob : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Without --to, devices are taken once no new one appeared for this long.
        std::chrono::milliseconds quietPeriod{1500};
        // How long the engine's set of connected devices had been unchanged
        // when the job started (a running instance is usually settled).
        std::chrono::milliseconds alreadyQuietFor{0};
        // Files in flight at a time, so that offers, answers and streams of
        // many small files overlap; each holds a private copy until it ends.
        int window = 64;
        // Devices that ask their users before a file comes (no answer to a
        // full window within answerPause) are offered up to askingWindow
        // files at once, and the next ones only once those are through: a
        // drop they see whole, as one question (a camera folder of 1,000
        // photos), instead of a question per window and then per file.
        int askingWindow = 2048;
        std::chrono::milliseconds answerPause{500};
        // Gives up when none of its transfers changed for this long (an
        // offer nobody answers).
        std::chrono::milliseconds idleLimit{std::chrono::minutes(10)};
        std::chrono::milliseconds textAnswerLimit{std::chrono::seconds(30)};
    };

    SendJob(TransferManager &manager, ControlProtocol::SendRequest request, Options options,
            QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    void transferChanged(const quillora::TransferUpdate &update);
    void textFinished(const QString &peerName, const QString &error);
    // Exactly once, from the event loop; the job may be deleted then.
    void finished(const quillora::SendOutcome &outcome);

private:
    // A file and every device it goes to: one private copy serves them all.
    struct Item
    {
        QString path;
        QList<PeerInfo> peers;
    };

    void checkPeers();
    void waitDeadlinePassed();
    void beginSending(const QList<PeerInfo> &targets);
    void sendTexts(const QList<PeerInfo> &targets);
    void scheduleIssue();
    void issueFiles();
    void offerFiles();
    void answersAreSlow();
    void follow(const QUuid &id, qint64 size);
    void handleRecordChanged(const TransferRecord &record);
    void handleRecordGone(const QUuid &id);
    void handleTextSent(const QString &messageId, const QString &error);
    void addFailure(const QString &line);
    void finishIfDone();
    void finish(int exitCode);

    enum class Phase { idle, waitingForPeers, sending, done };

    QPointer<TransferManager> m_manager;
    ControlProtocol::SendRequest m_request;
    Options m_options;
    Phase m_phase = Phase::idle;

    QElapsedTimer m_clock;
    qint64 m_lastNewPeerAt = 0;
    QSet<QString> m_seenPeerIds;
    QTimer m_waitDeadline;
    QTimer m_quietTimer;
    QTimer m_idleTimer;
    QTimer m_textTimer;

    QList<Item> m_items;
    qsizetype m_nextItem = 0;
    bool m_issueScheduled = false;
    QHash<QUuid, qint64> m_inFlight; // record id -> file size
    QSet<QUuid> m_unanswered;        // of m_inFlight: offers still waiting
    quint64 m_answers = 0;           // offers answered so far
    quint64 m_answersBeforePause = 0;
    int m_window = 0;
    bool m_peersAsk = false; // see Options::askingWindow
    QTimer m_answerWait;
    QHash<QString, QString> m_pendingTexts; // message id -> peer name
    TransferThrottle m_throttle;

    bool m_anyFailed = false;
    QStringList m_errors;
};

} // namespace quillora
