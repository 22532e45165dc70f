/*
 * Follows one text sent to one or more devices and sums it up in a single status line. begin
 * replaces the trace, then each matching textSent signal moves a name from pending to sent or
 * failed, and status is worked out from those lists on demand. A trace without failures clears
 * itself eight seconds after the last answer; one with failures stays until clear or the next
 * begin.
 */
#include "ui/SentTextTrace.h"

#include "strings/LocalizedStrings.h"
#include "ui/DisplayTexts.h"
#include "ui/EngineFacade.h"

namespace quillora {
namespace {

// "Anna's Pixel" for one device, "3 devices" for more.
QString devicesText(const QStringList &names)
{
    return names.size() == 1 ? names.first() : countedText(QStringLiteral("desktop_device_count"), names.size());
}

} // namespace

SentTextTrace::SentTextTrace(EngineFacade &engine, QObject *parent)
    : QObject(parent)
{
    m_fade.setSingleShot(true);
    m_fade.setInterval(std::chrono::seconds(8));
    connect(&m_fade, &QTimer::timeout, this, &SentTextTrace::clear);
    connect(&engine, &EngineFacade::textSent, this, &SentTextTrace::textSent);
}

void SentTextTrace::begin(const QList<std::pair<QString, QString>> &sent, const QStringList &notSent,
                          const QString &reason)
{
    // A timer still running from the previous send would otherwise wipe the new trace midway.
    m_fade.stop();
    m_pending.clear();
    m_sentTo.clear();
    for (const auto &[messageId, name] : sent)
        m_pending.insert(messageId, name);
    m_failedTo = notSent;
    m_reason = notSent.isEmpty() ? QString() : reason;
    Q_EMIT changed();
}

void SentTextTrace::textSent(const QString &messageId, const QString &error)
{
    if (!m_pending.contains(messageId))
        return; // an earlier send's, or not ours
    const QString name = m_pending.take(messageId);
    if (error.isEmpty()) {
        m_sentTo.append(name);
    } else {
        // One reason stands for all failures, so only the first sets it; a later error just adds
        // its device.
        if (m_failedTo.isEmpty())
            m_reason = error;
        m_failedTo.append(name);
    }
    if (m_pending.isEmpty() && m_failedTo.isEmpty())
        m_fade.start();
    Q_EMIT changed();
}

void SentTextTrace::clear()
{
    m_pending.clear();
    m_sentTo.clear();
    m_failedTo.clear();
    m_reason.clear();
    Q_EMIT changed();
}

QString SentTextTrace::status() const
{
    // A failure outranks devices still pending, and pending outranks sent.
    if (!m_failedTo.isEmpty()) {
        return m_reason.isEmpty()
                   ? localizedFormat(QStringLiteral("desktop_text_not_sent_format"), devicesText(m_failedTo))
                   : localizedFormat(QStringLiteral("desktop_text_not_sent_because_format"), devicesText(m_failedTo),
                                     m_reason);
    }
    if (!m_pending.isEmpty()) {
        // Devices already done are counted too, so with three of them the line says three until
        // the last answer instead of counting down.
        QStringList all = m_sentTo;
        all.append(m_pending.values());
        return localizedFormat(QStringLiteral("desktop_text_sending_format"), devicesText(all));
    }
    if (!m_sentTo.isEmpty())
        return localizedFormat(QStringLiteral("desktop_text_sent_format"), devicesText(m_sentTo));
    return {};
}

} // namespace quillora
