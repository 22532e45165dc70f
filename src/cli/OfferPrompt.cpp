/*
 * Turns waiting offers into yes-or-no questions on the terminal, one at a time. offerAdded groups
 * offers into a queue of questions and restarts a quiet timer; when it runs out, askNext opens the
 * front question, and the typed line reaches answer, which passes the decision to the engine.
 * offerRemoved drops questions whose offers have all gone, even an open one. The queue and the id
 * lookup must change together, because the lookup holds iterators into the queue.
 */
#include "cli/OfferPrompt.h"

#include "cli/TerminalText.h"
#include "engine/TransferManager.h"
#include "strings/LocalizedArguments.h"
#include "strings/LocalizedStrings.h"

#include <cerrno>
#include <limits>
#include <unistd.h>

namespace quillora {

OfferPrompt::OfferPrompt(TransferManager &manager, int inputFd, QObject *parent)
    : OfferPrompt(manager, *new TerminalLines(inputFd), parent)
{
    // Child objects are deleted after the destructor's body has run, so the close call there still
    // reaches a live object.
    m_lines.setParent(this); // its own lines go with it
}

OfferPrompt::OfferPrompt(TransferManager &manager, TerminalLines &lines, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_lines(lines)
    , m_out(stderr)
{
    connect(&m_lines, &TerminalLines::inputEnded, this, &OfferPrompt::inputEnded);
    connect(&manager, &TransferManager::offerAdded, this, &OfferPrompt::offerAdded);
    connect(&manager, &TransferManager::offerRemoved, this, &OfferPrompt::offerRemoved);
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(quietBeforeAskingMs);
    connect(&m_quiet, &QTimer::timeout, this, &OfferPrompt::askNext);
    // Offers that were already waiting take the same path as new ones; the signals and the timer
    // must be set up before this.
    for (const IncomingFileOffer &offer : manager.incomingFileOffers())
        offerAdded(offer);
}

OfferPrompt::~OfferPrompt()
{
    m_lines.close(this);
}

QString OfferPrompt::question(const IncomingFileOffer &offer, const QLocale &locale)
{
    // File and peer names are made printable before they reach the terminal.
    return localizedFormatList(QStringLiteral("cli_accept_file_question_format"),
                               {printableOnTerminal(offer.name), locale.formattedDataSize(offer.size, 1),
                                printableOnTerminal(offer.peerName)})
           + u' ' + localized(QStringLiteral("cli_yes_no_hint")) + u' ';
}

QString OfferPrompt::batchQuestion(const QString &peerName, qsizetype fileCount, qint64 bytes, const QLocale &locale)
{
    return localizedCountFormat(QStringLiteral("cli_accept_files_question_format"), fileCount,
                                {locale.formattedDataSize(bytes, 1), printableOnTerminal(peerName)}, locale)
           + u' ' + localized(QStringLiteral("cli_yes_no_hint")) + u' ';
}

bool OfferPrompt::isYes(const QByteArray &line)
{
    // Trimming removes the line ending, and lower case makes "Y" count as "y".
    const QString answer = QString::fromUtf8(line).trimmed().toLower();
    // The language's own words ("j", "ja"), and the English ones, which
    // fingers and scripts type whatever the language.
    QStringList yes = localized(QStringLiteral("cli_yes_answers")).toLower().split(u'|', Qt::SkipEmptyParts);
    yes << QStringLiteral("y") << QStringLiteral("yes");
    return !answer.isEmpty() && yes.contains(answer);
}

QString OfferPrompt::text(const Question &question) const
{
    return question.offerIds.size() == 1
               ? OfferPrompt::question(question.first)
               : batchQuestion(question.first.peerName, question.offerIds.size(), question.bytes);
}

void OfferPrompt::offerAdded(const IncomingFileOffer &offer)
{
    // An offer joins the last question while that one waits to be asked and
    // is of the same batch; the open question stays as it was put.
    const bool joins = !m_queue.empty() && m_queue.back().batchId == offer.batchId
                       && !(m_asking && m_queue.size() == 1);
    // While the only queued question is open, a late offer of the same batch starts a new
    // question, so a yes cannot cover a file the user was not told about.
    if (!joins)
        m_queue.push_back({offer.batchId, {}, offer, 0, 0});
    Question &question = m_queue.back();
    question.offerIds.append(offer.id);
    // Comparing before adding keeps the sum from overflowing: 20 bytes added to a total 10 below
    // the maximum give the maximum.
    question.bytes = question.bytes > std::numeric_limits<qint64>::max() - offer.size
                         ? std::numeric_limits<qint64>::max()
                         : question.bytes + offer.size;
    ++question.waiting;
    // List iterators stay valid while other questions are added or erased, which is why the queue
    // is a std::list.
    m_questionOf.insert(offer.id, std::prev(m_queue.end()));
    // Each new offer restarts the wait, so files arriving 100 ms apart end up in one question.
    // While a question is open, answer starts the timer later.
    if (!m_asking)
        m_quiet.start();
}

void OfferPrompt::offerRemoved(const QString &offerId)
{
    // Offers that were just answered are no longer in the lookup, so their removal ends here.
    const auto found = m_questionOf.constFind(offerId);
    if (found == m_questionOf.cend())
        return;
    const Questions::iterator question = *found;
    m_questionOf.erase(found);
    // The question keeps its full id list and wording while at least one of its offers is left.
    if (--question->waiting > 0)
        return;
    // Every offer of the question was answered elsewhere or went away.
    const bool asked = m_asking && question == m_queue.begin();
    if (asked) {
        const QString withdrawn = question->offerIds.size() == 1
                                      ? localizedFormat(QStringLiteral("cli_offer_withdrawn_format"),
                                                        printableOnTerminal(question->first.name))
                                      : localized(QStringLiteral("cli_offers_withdrawn"));
        m_out << '\n' << withdrawn << '\n';
        m_out.flush();
        // Cleared before askNext is called, which would otherwise return at once.
        m_asking = false;
        m_lines.close(this);
    }
    m_queue.erase(question);
    if (asked)
        askNext();
}

void OfferPrompt::askNext()
{
    // The queue can be empty when the timer fires, if the offers were withdrawn during the wait.
    if (m_asking || m_queue.empty() || m_lines.hasEnded())
        return;
    m_asking = true;
    m_lines.open(this, [this](const QByteArray &line) { answer(isYes(line)); });
    const QString question = text(m_queue.front());
    m_out << question;
    m_out.flush();
    Q_EMIT asked(question);
}

void OfferPrompt::inputEnded()
{
    // Nobody is left to answer: the offers wait.
    if (m_asking) {
        m_out << "\n";
        m_out.flush();
    }
    m_asking = false;
}

// Runs only for the open question, so the queue has a front. The question is copied and taken out
// of both the lookup and the queue before the engine is told; removals reported by the engine then
// find nothing here to change.
void OfferPrompt::answer(bool accept)
{
    const Question question = m_queue.front();
    for (const QString &id : question.offerIds)
        m_questionOf.remove(id);
    m_queue.pop_front();
    m_asking = false;
    // Exactly the offers asked about; the engine skips those already gone.
    m_manager.answerOffers(question.offerIds, accept);
    if (m_queue.empty())
        return;
    // The next question may still be growing.
    m_quiet.start();
}

} // namespace quillora
