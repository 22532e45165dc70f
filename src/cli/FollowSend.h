#pragma once

#include "cli/ProgressDisplay.h"
#include "control/ControlProtocol.h"
#include "control/UnixSignalWatcher.h"
#include "strings/LocalizedStrings.h"

#include <QCoreApplication>
#include <QObject>
#include <QTextStream>

namespace quillora {

// Follows a send job or a control client (both report the same three
// signals) until it finishes, and turns the outcome into the exit code.
template<typename Source>
int followSend(Source &source, ProgressDisplay &display, UnixSignalWatcher &signalWatcher)
{
    int exitCode = SendOutcome::failed;
    QObject::connect(&source, &Source::transferChanged, &display, &ProgressDisplay::showTransfer);
    QObject::connect(&source, &Source::textFinished, &display, &ProgressDisplay::showText);
    QObject::connect(&source, &Source::finished, &display, [&](const SendOutcome &outcome) {
        display.finish();
        QTextStream err(stderr);
        for (const QString &error : outcome.errors)
            err << "quillora: " << error << '\n';
        exitCode = outcome.exitCode;
        QCoreApplication::exit(exitCode);
    });
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &display, [&] {
        display.finish();
        QTextStream(stderr) << "quillora: " << localized(QStringLiteral("cli_interrupted")) << '\n';
        exitCode = SendOutcome::failed;
        QCoreApplication::exit(exitCode);
    });
    QCoreApplication::exec();
    return exitCode;
}

} // namespace quillora
