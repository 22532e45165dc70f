#pragma once

#include "engine/TransferTypes.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSocketNotifier>
#include <QTextStream>

#include <memory>
#include <optional>

namespace quillora {

class TransferManager;

// `serve` on a terminal: asks about each new offer in turn ("Accept photo.jpg
// (2.1 MB) from Studio? [y/N]") and answers it with the user's reply. Reads
// standard input through a socket notifier, so the engine keeps running
// while the question is open. At the end of input it stops asking and leaves
// the remaining offers waiting.
class OfferPrompt : public QObject
{
    Q_OBJECT

public:
    OfferPrompt(TransferManager &manager, int inputFd, QObject *parent = nullptr);
    ~OfferPrompt() override;

    static QString question(const IncomingFileOffer &offer, const QLocale &locale = QLocale());
    // Only an explicit yes accepts; anything else, an empty line included, declines.
    static bool isYes(const QByteArray &line);

private:
    void collectOffers();
    void askNext();
    void readInput();
    void answer(bool accept);

    TransferManager &m_manager;
    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTextStream m_out;
    QList<IncomingFileOffer> m_queue;
    QStringList m_queuedOrAsked; // offer ids, so that a changed list does not ask twice
    std::optional<IncomingFileOffer> m_asking;
    QByteArray m_input;
};

} // namespace quillora
