#pragma once

#include "control/ControlProtocol.h"
#include "engine/TransferTypes.h"
#include "engine/VerificationTypes.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace quillora {

class TransferManager;

// One control client's check of a verification code: starts it with a
// device (or waits, bounded, for one another device starts with this one),
// reports each step, passes on the user's code, confirmation or cancel, and
// finishes once the check ended. One check per client; a check that is still
// running when the client goes away (this object is destroyed) is cancelled.
// The engine bounds the check itself.
class ControlVerification : public QObject
{
    Q_OBJECT

public:
    ControlVerification(TransferManager &manager, ControlProtocol::VerifyRequest request, QObject *parent = nullptr);
    ~ControlVerification() override;

    void start();
    // The user's part; an error for the client when the check does not
    // expect it now (the check goes on).
    QString reply(const ControlProtocol::VerifyReplyRequest &reply);

    static ControlProtocol::VerificationUpdate updateOf(const VerificationState &state);

Q_SIGNALS:
    void changed(const quillora::ControlProtocol::VerificationUpdate &update);
    // Exactly once: verified (0) or not (1, with the reason).
    void finished(const quillora::SendOutcome &outcome);

private:
    void tryToStart();
    void adopt(const VerificationState &state);
    bool isWanted(const VerificationState &state) const;
    void stateChanged(const VerificationState &state);
    void finish(const SendOutcome &outcome);

    QPointer<TransferManager> m_manager;
    ControlProtocol::VerifyRequest m_request;
    QString m_id; // of the check, once there is one
    QTimer m_wait; // for the device to connect, or for a check to come
    bool m_finished = false;
};

} // namespace quillora
