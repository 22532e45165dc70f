#pragma once

#include "engine/VerificationTypes.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace quillora {

class EngineFacade;

// The panel's verification dialog, on both devices of a check. Where Verify
// was pressed, its user types the code the other device shows; on the other
// device the code is shown large, and once it was typed right there, its
// user confirms. One check is shown at a time; checks that other devices
// start meanwhile wait their turn. Follows verificationChanged.
class VerificationViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen NOTIFY changed)
    // "waiting", "typeCode", "showCode", "confirm", "verified", "failed"; empty when closed.
    Q_PROPERTY(QString step READ step NOTIFY changed)
    Q_PROPERTY(bool startedHere READ startedHere NOTIFY changed)
    Q_PROPERTY(QString peerName READ peerName NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // "042 917", only while this device shows it.
    Q_PROPERTY(QString code READ code NOTIFY changed)
    // A wrong or incomplete code, or why the check failed.
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(bool running READ isRunning NOTIFY changed)

public:
    // Checks other devices started while one is shown; beyond, the oldest goes.
    static constexpr int maxWaitingChecks = 16;

    explicit VerificationViewModel(EngineFacade &engine, QObject *parent = nullptr);

    bool isOpen() const { return m_state.has_value(); }
    QString step() const;
    bool startedHere() const { return m_state && m_state->startedHere; }
    QString peerName() const { return m_state ? m_state->peerName : QString(); }
    QString title() const;
    QString message() const;
    QString code() const;
    QString problem() const;
    bool isRunning() const { return m_state && !m_state->isFinished(); }

    // The row's Verify: starts a check with the device and opens the dialog
    // (with the reason when no check can start).
    Q_INVOKABLE void verify(const QString &peerId, const QString &peerName);
    // The code typed where Verify was pressed: digits, spaces allowed.
    Q_INVOKABLE void submitCode(const QString &typed);
    // The other device's user typed the code right: this user's answer.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void decline();
    // Cancel or Esc: ends a running check; closes a finished one.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
    // Another device started a check with this one: the panel should open.
    void attentionRequested(const QString &peerName);

private:
    void follow(const VerificationState &state);
    void show(const VerificationState &state);
    void showNextWaiting();

    EngineFacade &m_engine;
    std::optional<VerificationState> m_state;
    QList<VerificationState> m_waiting; // checks of other devices, oldest first
    QString m_inputProblem;             // the typed text is not six digits
};

} // namespace quillora
