#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace quillora {

namespace VerificationStepNS {
Q_NAMESPACE
enum class VerificationStep {
    waiting,  // the two devices exchange their part of the code
    typeCode, // this device's user types the code the other device shows
    showCode, // this device shows the code for the other device's user to type
    confirm,  // the code was typed right on the other device; this user confirms
    verified, // this device's user verified the other device
    failed,
};
Q_ENUM_NS(VerificationStep)
} // namespace VerificationStepNS
using VerificationStepNS::VerificationStep;

// Where one check of a verification code stands, as the user sees it.
struct VerificationState
{
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString peerId MEMBER peerId CONSTANT)
    Q_PROPERTY(QString rowId MEMBER rowId CONSTANT)
    Q_PROPERTY(QString peerName MEMBER peerName CONSTANT)
    Q_PROPERTY(bool startedHere MEMBER startedHere CONSTANT)
    Q_PROPERTY(quillora::VerificationStep step MEMBER step CONSTANT)
    Q_PROPERTY(QString code MEMBER code CONSTANT)
    Q_PROPERTY(QString failure MEMBER failure CONSTANT)
    Q_PROPERTY(int wrongCodes MEMBER wrongCodes CONSTANT)
    Q_PROPERTY(int triesLeft MEMBER triesLeft CONSTANT)

public:
    QString id;
    QString peerId;   // of the peer's hello
    QString rowId;    // its row in the nearby-device list
    QString peerName;
    bool startedHere = false; // Verify was pressed on this device: its user types the code
    VerificationStep step = VerificationStep::waiting;
    QString code;    // "042 917": only while this device shows it
    QString failure; // why it failed, for the user
    int wrongCodes = 0;
    int triesLeft = 0;

    bool isFinished() const { return step == VerificationStep::verified || step == VerificationStep::failed; }
    bool operator==(const VerificationState &) const = default;
};

// startVerification's answer: the check's id, or why none started.
struct VerificationStart
{
    QString id;
    QString error;
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::VerificationState)
