#pragma once

#include "protocol/dnssd/LookupDeferral.h"
#include "protocol/dnssd/NetworkInterfaces.h"
#include "protocol/dnssd/ServiceResolution.h"

#include <QObject>

#include <memory>

namespace quillora {

// Browses one service type and reports every sighting once resolved. All
// signals are emitted from the event loop, never from inside an Avahi
// callback, so receivers may delete the browser.
class ServiceBrowserBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A service in use (this machine holds a working connection to it) is
    // not resolved again now and then: its address is known and proven.
    // Released, it is resolved at once. Names not sighted yet are kept, so
    // that a later sighting finds them held.
    virtual void setServiceInUse(const QString &serviceName, bool inUse) = 0;
    // See LookupDeferral; applies to sightings from now on.
    virtual void setLookupDeferral(const LookupDeferral &deferral) = 0;

Q_SIGNALS:
    void resolved(const quillora::ServiceResolution &resolution);
    void removed(const quillora::ServiceSighting &sighting);
    void failed(const QString &error);
};

// Advertises one service instance without ever renaming it. Signals as for
// ServiceBrowserBackend.
class ServicePublisherBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void established();
    void nameInUse();
    void failed(const QString &error);
};

struct PublishRequest
{
    QString instanceName;
    QString type;
    quint16 port = 0;
    TxtMap txt;
    QList<LocalInterface> interfaces; // where the host's addresses come from
    bool restricted = false;          // advertise on these interfaces only
};

// An mDNS responder: the system daemon or one inside this process.
// Browsers and publishers may only be created while Running; they must be
// deleted before the stack and whenever it leaves Running.
class AvahiStack : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Starting,
        Running,
        Registering, // publishers must be re-created; browsers keep working
        Unavailable, // responder gone for now (e.g. daemon restart); comes back by itself
        Failed,
    };
    Q_ENUM(State)

    using QObject::QObject;

    virtual State state() const = 0;
    virtual QString errorText() const = 0;
    virtual QString backendName() const = 0;

    // nullptr with an error text when Avahi refuses at once; a refusal that
    // comes later arrives as the backend's failed signal.
    virtual std::unique_ptr<ServiceBrowserBackend> createBrowser(const QString &type,
                                                                 const QList<LocalInterface> &interfaces,
                                                                 QString *error) = 0;
    virtual std::unique_ptr<ServicePublisherBackend> createPublisher(const PublishRequest &request, QString *error) = 0;

Q_SIGNALS:
    // Emitted from the event loop, never from inside an Avahi callback.
    void stateChanged();
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::ServiceResolution)
Q_DECLARE_METATYPE(quillora::ServiceSighting)
