#pragma once

#include "cli/TerminalLines.h"
#include "engine/VerificationTypes.h"

#include <QObject>
#include <QString>
#include <QTextStream>

namespace quillora {

class TransferManager;

// `serve` on a terminal: when another device starts a check of a
// verification code with this one, shows the code to type there, then,
// once it was typed right, asks this device's user to confirm ("[y/N]")
// and answers with the reply. Checks started here (through `quillora
// verify`) are that command's to show. Without an answer, a check waits
// for `quillora verify --answer` until the engine gives it up.
class VerificationPrompt : public QObject
{
    Q_OBJECT

public:
    VerificationPrompt(TransferManager &manager, TerminalLines &lines, QObject *parent = nullptr);
    ~VerificationPrompt() override;

    // What a step of a check started elsewhere shows; empty for none.
    static QString stepText(const VerificationState &state);
    static QString confirmQuestion(const VerificationState &state);

Q_SIGNALS:
    // A question was put on the terminal.
    void asked(const QString &question);

private:
    void stateChanged(const VerificationState &state);

    TransferManager &m_manager;
    TerminalLines &m_lines;
    QTextStream m_out;
    QString m_askingId; // the check whose confirmation is asked for
};

} // namespace quillora
