#pragma once

#include "control/CommandLine.h"
#include "control/ControlProtocol.h"

#include <QString>

namespace quillora {

// `quillora verify PEER` and `quillora verify --answer [PEER]`: one check of
// a verification code through the running instance (desktop app or serve).
// Verifying PEER, this device's user types the code PEER shows; answering,
// this device shows its code and, once the other device's user typed it
// right, asks this user to confirm. Replies are read from standard input.
// Returns 0 once verified, 1 when the check failed, was refused or cancelled,
// no check came in time, or no instance runs.
int runVerifyCommand(const CommandLine &line);

// What the terminal shows for one step; empty when the step shows nothing.
QString verificationStepText(const ControlProtocol::VerificationUpdate &update);
// The question a step asks ("Type the code …: ", "… [y/N] "); empty when it asks none.
QString verificationQuestion(const ControlProtocol::VerificationUpdate &update);
// "123 456": the code grouped for reading aloud.
QString groupedCode(const QString &digits);

} // namespace quillora
