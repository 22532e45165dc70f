#pragma once

#include <QString>

#include <exception>

namespace quillora {

// The error thrown by awaitable operations. It carries the text shown to the
// user, like the error values of the platform networking layer.
class QuilloraError : public std::exception
{
public:
    static inline const QString appDomain = QStringLiteral("Quillora");
    static inline const QString networkDomain = QStringLiteral("Network");
    static inline const QString fileDomain = QStringLiteral("File");

    enum AppCode {
        ConnectionReleased = 1,
        CreateReceivedFileFailed = 2,
    };

    QuilloraError(QString domain, int code, QString localizedDescription)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_description(std::move(localizedDescription))
        , m_what(m_description.toUtf8())
    {
    }

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &localizedDescription() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};

} // namespace quillora
