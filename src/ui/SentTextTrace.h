#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <utility>

namespace quillora {

class EngineFacade;

// What became of the last text the user sent: sending, sent to whom, or
// not sent and why. The composer closes when a text goes out, so this is
// the trace it leaves in the panel. A success fades after a while; a
// failure stays until the next text.
class SentTextTrace : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)

public:
    explicit SentTextTrace(EngineFacade &engine, QObject *parent = nullptr);

    // A new send: the texts that went out (message id, device name) and the
    // devices it could not go to (with the reason).
    void begin(const QList<std::pair<QString, QString>> &sent, const QStringList &notSent, const QString &reason);
    void setSuccessDuration(std::chrono::milliseconds duration) { m_fade.setInterval(duration); }

    QString status() const;
    bool failed() const { return !m_failedTo.isEmpty(); }

Q_SIGNALS:
    void changed();

private:
    void textSent(const QString &messageId, const QString &error);
    void clear();

    QHash<QString, QString> m_pending; // message id -> device name
    QStringList m_sentTo;
    QStringList m_failedTo;
    QString m_reason; // of the first failure
    QTimer m_fade;
};

} // namespace quillora
