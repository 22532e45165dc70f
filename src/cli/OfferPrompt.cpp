#include "cli/OfferPrompt.h"

#include "cli/TerminalText.h"
#include "engine/TransferManager.h"

#include <cerrno>
#include <unistd.h>

namespace quillora {
namespace {

// A terminal line is short; anything longer is not an answer.
constexpr qsizetype maxAnswerBytes = 1024;

} // namespace

OfferPrompt::OfferPrompt(TransferManager &manager, int inputFd, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_fd(inputFd)
    , m_notifier(std::make_unique<QSocketNotifier>(inputFd, QSocketNotifier::Read))
    , m_out(stderr)
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &OfferPrompt::readInput);
    connect(&manager, &TransferManager::incomingFileOffersChanged, this, &OfferPrompt::collectOffers);
    collectOffers();
}

OfferPrompt::~OfferPrompt() = default;

QString OfferPrompt::question(const IncomingFileOffer &offer, const QLocale &locale)
{
    return QStringLiteral("Accept %1 (%2) from %3? [y/N] ")
        .arg(printableOnTerminal(offer.name), locale.formattedDataSize(offer.size, 1), printableOnTerminal(offer.peerName));
}

bool OfferPrompt::isYes(const QByteArray &line)
{
    const QByteArray answer = line.trimmed().toLower();
    return answer == "y" || answer == "yes";
}

void OfferPrompt::collectOffers()
{
    const QList<IncomingFileOffer> &offers = m_manager.incomingFileOffers();
    for (const IncomingFileOffer &offer : offers) {
        if (!m_queuedOrAsked.contains(offer.id)) {
            m_queuedOrAsked.append(offer.id);
            m_queue.append(offer);
        }
    }
    // Forget offers that left the list (answered, or their peer went away),
    // and keep the queued ones current (a live photo's parts add up).
    m_queuedOrAsked.removeIf([&](const QString &id) {
        return std::none_of(offers.cbegin(), offers.cend(), [&](const IncomingFileOffer &o) { return o.id == id; });
    });
    m_queue.removeIf([&](const IncomingFileOffer &queued) { return !m_queuedOrAsked.contains(queued.id); });
    for (IncomingFileOffer &queued : m_queue) {
        for (const IncomingFileOffer &offer : offers) {
            if (offer.id == queued.id)
                queued = offer;
        }
    }
    if (m_asking && !m_queuedOrAsked.contains(m_asking->id)) {
        m_out << "\n(" << printableOnTerminal(m_asking->name) << " is no longer offered)\n";
        m_out.flush();
        m_asking.reset();
    }
    askNext();
}

void OfferPrompt::askNext()
{
    if (m_asking || m_queue.isEmpty() || !m_notifier)
        return;
    m_asking = m_queue.takeFirst();
    m_out << question(*m_asking);
    m_out.flush();
}

void OfferPrompt::readInput()
{
    char chunk[512];
    const ssize_t count = ::read(m_fd, chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // End of input: nobody is left to answer.
        m_notifier.reset();
        if (m_asking) {
            m_out << "\n";
            m_out.flush();
        }
        m_asking.reset();
        return;
    }
    m_input.append(chunk, count);
    qsizetype end;
    while ((end = m_input.indexOf('\n')) >= 0) {
        const QByteArray line = m_input.left(end);
        m_input.remove(0, end + 1);
        if (m_asking)
            answer(isYes(line));
        // A line typed with no question open answers nothing.
    }
    if (m_input.size() > maxAnswerBytes)
        m_input.clear();
}

void OfferPrompt::answer(bool accept)
{
    const IncomingFileOffer offer = *std::exchange(m_asking, std::nullopt);
    // The engine republishes the offer list from within these calls.
    if (accept)
        m_manager.acceptOffer(offer);
    else
        m_manager.rejectOffer(offer);
    askNext();
}

} // namespace quillora
