#pragma once

#include "cli/TerminalLines.h"
#include "engine/TransferTypes.h"

#include <QByteArray>
#include <QHash>
#include <QLocale>
#include <QObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <list>
#include <memory>
#include <optional>

namespace quillora {

class TransferManager;

// `serve` on a terminal: asks about each new drop in turn and answers it
// with the user's reply: one file ("Accept photo.jpg (2.1 MB) from Studio?
// [y/N]"), or a batch of files offered together as one question ("Accept
// 1,000 files (1.2 GB) from Studio? [y/N]"). A question is asked once its
// offers have stopped coming for a moment, and answers exactly the offers it
// named. Reads its answers through TerminalLines, so the engine keeps
// running while the question is open. At the end of input it stops asking
// and leaves the remaining offers waiting. Follows the engine offer by offer.
class OfferPrompt : public QObject
{
    Q_OBJECT

public:
    OfferPrompt(TransferManager &manager, int inputFd, QObject *parent = nullptr);
    // Sharing the terminal's lines with other prompts.
    OfferPrompt(TransferManager &manager, TerminalLines &lines, QObject *parent = nullptr);
    ~OfferPrompt() override;

    // A drop's offers that arrived this long after the previous one are asked about separately.
    static constexpr int quietBeforeAskingMs = 250;

    static QString question(const IncomingFileOffer &offer, const QLocale &locale = QLocale());
    static QString batchQuestion(const QString &peerName, qsizetype fileCount, qint64 bytes,
                                 const QLocale &locale = QLocale());
    // Only an explicit yes accepts; anything else, an empty line included, declines.
    static bool isYes(const QByteArray &line);

Q_SIGNALS:
    // A question was put on the terminal.
    void asked(const QString &question);

private:
    // The offers one question asks about: consecutive offers of one batch.
    struct Question
    {
        QString batchId;
        QStringList offerIds; // in the order offered
        IncomingFileOffer first;
        qint64 bytes = 0;
        qsizetype waiting = 0; // of offerIds, still listed
    };
    using Questions = std::list<Question>;

    void offerAdded(const IncomingFileOffer &offer);
    void offerRemoved(const QString &offerId);
    void askNext();
    void inputEnded();
    void answer(bool accept);
    QString text(const Question &question) const;

    TransferManager &m_manager;
    TerminalLines &m_lines;
    QTextStream m_out;
    Questions m_queue;                              // the first is asked once m_asking is set
    QHash<QString, Questions::iterator> m_questionOf; // offer id -> its question
    bool m_asking = false;
    QTimer m_quiet;
};

} // namespace quillora
