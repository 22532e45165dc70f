// Browser and listener state handling over a scripted mDNS responder.

#include "protocol/dnssd/BrowserSession.h"
#include "protocol/dnssd/ListenerSession.h"
#include "protocol/dnssd/ResolvingServiceBrowser.h"

#include <QPointer>
#include <QtEndian>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace quillora;
using namespace std::chrono_literals;

// QTest::addColumn and QFETCH carry column values as QVariant, so the two list types used as
// columns further down are declared as metatypes. The macro has to stand at global scope, which is
// why it sits before the anonymous namespace and spells the types with quillora::.
Q_DECLARE_METATYPE(QList<quillora::LocalInterface>)
Q_DECLARE_METATYPE(QList<quillora::BrowseScope>)

namespace {

// Stands in for a real browser under BrowserSession. It looks nothing up: it records what the
// session tells it, and the tests emit the inherited resolved() and removed() signals by hand.
class FakeBrowser : public ServiceBrowserBackend
{
    Q_OBJECT

public:
    void setServiceInUse(const QString &serviceName, bool inUse) override
    {
        // A set mirrors the calls: marking a name twice leaves one entry, and releasing a name
        // that is not there changes nothing. Tests can therefore compare the whole set with what
        // they expect.
        if (inUse)
            inUse_.insert(serviceName);
        else
            inUse_.remove(serviceName);
    }
    void setLookupDeferral(const LookupDeferral &deferral) override { deferral_ = deferral; }
    QSet<QString> inUse_;
    LookupDeferral deferral_;
};

// A scripted responder under the resolving browser: the test plays the
// browse events and answers the resolutions it started.
struct ScriptedCalls
{
    // Carries no state. The scripted calls ignore the pointer, and everything they record lives in
    // the static members below.
    struct Context
    {
    };
    // Declared ahead because the callback types take pointers to these structs, while the structs
    // themselves store such callbacks.
    struct Browser;
    struct Resolver;
    using BrowseCallback = void (*)(Browser *, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent, const char *,
                                    const char *, const char *, AvahiLookupResultFlags, void *);
    using ResolveCallback = void (*)(Resolver *, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent, const char *,
                                     const char *, const char *, const char *, const AvahiAddress *, uint16_t,
                                     AvahiStringList *, AvahiLookupResultFlags, void *);
    struct Browser
    {
        AvahiIfIndex interface;
        AvahiProtocol protocol;
        BrowseCallback callback;
        void *userdata;
    };
    struct Resolver
    {
        // A copy, not the caller's pointer: the name is read again when the test answers, long
        // after newResolver() has returned.
        QByteArray name;
        AvahiProtocol protocol;
        ResolveCallback callback;
        void *userdata;
    };
    // The records are static, so they are shared by all tests in this program and outlive each of
    // them. A test that leaves a browser or resolver unfreed would upset the counts of the next
    // one, which is why several tests destroy the browser in an inner block and then check that
    // the lists are empty.
    static inline Browser *browser = nullptr; // the newest
    static inline QList<Browser *> browsers;  // created and not yet freed
    static inline QList<Resolver *> running;  // started and not yet freed

    static Browser *newBrowser(Context *, AvahiIfIndex interface, AvahiProtocol protocol, const char *,
                               BrowseCallback callback, void *userdata)
    {
        // The new object belongs to these lists until freeBrowser() gets it back. It also becomes
        // the one that sight() speaks through, so with several browsers running a sighting comes
        // from the last one created.
        browser = new Browser{interface, protocol, callback, userdata};
        browsers.append(browser);
        return browser;
    }
    static Resolver *newResolver(Context *, AvahiIfIndex, AvahiProtocol protocol, const char *name, const char *,
                                 const char *, ResolveCallback callback, void *userdata)
    {
        // Appending keeps start order, which lookups() shows and answerFound() relies on to pick
        // the oldest. Nothing is answered here: a resolution stays pending until the test answers
        // it or the browser frees it.
        running.append(new Resolver{name, protocol, callback, userdata});
        return running.constLast();
    }
    static void freeBrowser(Browser *freed)
    {
        // Removed from the list before the newest is worked out again, so that browser cannot
        // point at the freed object. With A and B created in that order, freeing B makes A the
        // newest, freeing A leaves B, and freeing both leaves null.
        browsers.removeOne(freed);
        browser = browsers.isEmpty() ? nullptr : browsers.constLast();
        delete freed;
    }
    static void freeResolver(Resolver *resolver)
    {
        // This may run from inside the resolver's own callback, when the browser is done with an
        // answer. The answering helpers below therefore do not touch the resolver after calling
        // back.
        running.removeOne(resolver);
        delete resolver;
    }
    static int lastError(Context *) { return 0; }

    // The running resolutions, oldest first, as "name/4" or "name/6".
    static QStringList lookups()
    {
        // Anything that is not IPv6 is written as "/4". Two services pending over IPv4 give
        // {"Alpha-0001/4", "Beta-0002/4"}, and a resolver drops out of the list as soon as it is
        // freed.
        QStringList names;
        for (const Resolver *resolver : running)
            names.append(QString::fromUtf8(resolver->name) + (resolver->protocol == AVAHI_PROTO_INET6 ? "/6" : "/4"));
        return names;
    }

    // Plays a browse event straight into the callback, so its direct effects, such as new entries
    // in running, can be checked on the next line. The event claims interface 2 and IPv4 whatever
    // the browser was created for; index 2 matches dualStackInterfaces(). A browser must be live,
    // since the pointer is used unchecked.
    static void sight(const char *name, AvahiBrowserEvent event = AVAHI_BROWSER_NEW)
    {
        browser->callback(browser, 2, AVAHI_PROTO_INET, event, name, "_quillora._tcp", "local",
                          AvahiLookupResultFlags(0), browser->userdata);
    }
    // Answers the running resolution over PROTOCOL: nothing found.
    static void answerNotFound(AvahiProtocol protocol)
    {
        // Picks the oldest resolution of that protocol, so the IPv6 side can be answered while
        // others are pending.
        const auto found = std::find_if(running.cbegin(), running.cend(),
                                        [protocol](const Resolver *r) { return r->protocol == protocol; });
        // A failing QVERIFY returns from this helper alone. The failure is recorded, but the
        // calling test runs on to its next statement.
        QVERIFY(found != running.cend());
        Resolver *resolver = *found;
        resolver->callback(resolver, 2, protocol, AVAHI_RESOLVER_FAILURE, resolver->name.constData(),
                           "_quillora._tcp", "local", nullptr, nullptr, 0, nullptr, AvahiLookupResultFlags(0),
                           resolver->userdata);
    }
    // Answers the oldest running resolution: found at 192.0.2.1:4000.
    static void answerFound()
    {
        // Needs at least one running resolution. The answer is given as IPv4 whatever protocol the
        // resolver was started for, so it suits moments when the oldest one is an IPv4 lookup;
        // where both sides run, the IPv4 side was started first.
        Resolver *resolver = running.constFirst();
        AvahiAddress address{};
        address.proto = AVAHI_PROTO_INET;
        // Avahi holds IPv4 addresses in network byte order. The bytes C0 00 02 01 are 192, 0, 2
        // and 1, and the conversion keeps them in that order in memory on a little-endian machine
        // too.
        address.data.ipv4.address = qToBigEndian(quint32(0xC0000201));
        resolver->callback(resolver, 2, AVAHI_PROTO_INET, AVAHI_RESOLVER_FOUND, resolver->name.constData(),
                           "_quillora._tcp", "local", "host.local", &address, 4000, nullptr,
                           AvahiLookupResultFlags(0), resolver->userdata);
    }
};

// One interface with an IPv4 and an IPv6 address.
QList<LocalInterface> dualStackInterfaces()
{
    // Index 2 is the interface that sight() reports on. Having both address families is what makes
    // the browser resolve an IPv4 sighting over IPv6 as well; see the second row of
    // eachInterfaceIsBrowsedOverOneProtocol_data().
    return {{"eth0", 2, {QHostAddress(QStringLiteral("192.0.2.5")), QHostAddress(QStringLiteral("fe80::1"))}}};
}

// Adds nothing to the interface. The tests emit its inherited established(), nameInUse() and
// failed() signals to play the fate of an advertisement.
class FakePublisher : public ServicePublisherBackend
{
    Q_OBJECT
};

// A responder whose state the test sets by hand. The factories pass ownership of each fake to the
// session and keep a QPointer to it, so a null browser_ or publisher_ shows that the session has
// destroyed its object, and the counters tell a replacement from the object that was there before.
class FakeStack : public AvahiStack
{
    Q_OBJECT

public:
    State state() const override { return m_state; }
    QString errorText() const override { return m_error; }
    QString backendName() const override { return QStringLiteral("fake"); }

    std::unique_ptr<ServiceBrowserBackend> createBrowser(const QString &type, const QList<LocalInterface> &,
                                                         QString *error) override
    {
        // Recorded before the refusal check, so it holds the type of a refused request too. The
        // error pointer is written without a check, so the caller has to pass one.
        browsedType = type;
        if (!refusal.isEmpty()) {
            *error = refusal;
            return nullptr;
        }
        auto browser = std::make_unique<FakeBrowser>();
        // Taken while the unique_ptr still owns the fake; after the return the session owns it,
        // and the QPointer clears itself when the session lets it go.
        browser_ = browser.get();
        ++browsersCreated;
        return browser;
    }

    std::unique_ptr<ServicePublisherBackend> createPublisher(const PublishRequest &request, QString *error) override
    {
        // A refusal leaves lastRequest, publisher_ and the counter as they were, so
        // publishersCreated counts advertisements that were really granted.
        if (!refusal.isEmpty()) {
            *error = refusal;
            return nullptr;
        }
        lastRequest = request;
        auto publisher = std::make_unique<FakePublisher>();
        publisher_ = publisher.get();
        ++publishersCreated;
        return publisher;
    }

    void set(State state, const QString &error = {})
    {
        // State and error are stored before the signal, because a directly connected slot may read
        // both while it is being emitted. Leaving out the error clears the previous text, and the
        // signal is sent even when the state stays the same.
        m_state = state;
        m_error = error;
        emit stateChanged();
    }

    // Empty means that requests are granted. Any other text makes both factories return null with
    // that text as the error, until the test clears it.
    QString refusal;
    QString browsedType;
    PublishRequest lastRequest;
    QPointer<FakeBrowser> browser_;
    QPointer<FakePublisher> publisher_;
    int browsersCreated = 0;
    int publishersCreated = 0;

private:
    // A session started on a fresh stack therefore meets a responder that is not ready yet, which
    // is what the first test sees as Setup. The listener tests set Running before they build their
    // session.
    State m_state = State::Starting;
    QString m_error;
};

// Builds a finished resolution on interface 2 with protocol value 0, port 4000 and an address of
// the test's choice. A removed() that is to match it has to carry the same name, index and
// protocol, as the first test's {"Beta-0002", 2, 0} does.
ServiceResolution resolution(const QString &name, const QString &address)
{
    ServiceResolution r;
    r.sighting = {name, 2, 0};
    r.type = QStringLiteral("_quillora._tcp");
    r.domain = QStringLiteral("local");
    r.address = QHostAddress(address);
    r.port = 4000;
    return r;
}

// Before any report this gives Cancelled instead of reading from an empty spy, so a QTRY_COMPARE
// waiting for Ready, Waiting or Failed can poll it from the start.
DnssdState lastState(const QSignalSpy &spy)
{
    return spy.isEmpty() ? DnssdState::Cancelled : spy.constLast().constFirst().value<DnssdStatus>().state;
}

// Has no fallback for an empty spy: at least one status must have been reported. The tests check
// lastState() first.
QString lastError(const QSignalSpy &spy)
{
    return spy.constLast().constFirst().value<DnssdStatus>().error;
}

// What a browser's reports add up to: the visible services, and how many
// reports came.
class VisibleServices
{
public:
    // Connects on construction, so it has to be created before the events it should count. The
    // lambdas capture this, so the object must stay where it was built.
    explicit VisibleServices(BrowserSession &session)
    {
        QObject::connect(&session, &BrowserSession::resultChanged, &session, [this](const DnssdBrowseResult &result) {
            // A second report for the same name raises the count but not the set, so the two
            // figures together show repeated reports. Removals count as reports too: two services
            // found and one removed give three reports and one name.
            m_names.insert(result.endpoint.serviceName);
            ++m_reports;
        });
        QObject::connect(&session, &BrowserSession::resultRemoved, &session, [this](const QString &name) {
            m_names.remove(name);
            ++m_reports;
        });
    }

    QStringList names() const
    {
        // QSet keeps no dependable order, so the names are sorted to let tests compare them with a
        // fixed list.
        QStringList sorted(m_names.cbegin(), m_names.cend());
        sorted.sort();
        return sorted;
    }
    int reports() const { return m_reports; }

private:
    QSet<QString> m_names;
    int m_reports = 0;
};

QList<LocalInterface> loopback()
{
    // Asks for the machine's real "lo" interface, so the index and addresses are whatever the host
    // has. The error text is dropped. Repeated calls are compared with one another, so the tests
    // rely on the interface not changing while they run.
    QString error;
    return selectInterfaces({QStringLiteral("lo")}, &error);
}

} // namespace

// QTest runs the private slots one by one, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests of BrowserSession and ListenerSession run over FakeStack; tests of
// ResolvingServiceBrowser run over ScriptedCalls. Status changes that follow a state change
// directly are checked with QCOMPARE, while results that need the event loop are waited for with
// QTRY_COMPARE.
class TestDnssdSessions : public QObject
{
    Q_OBJECT

private slots:
    void browserReportsEachServiceAndSurvivesResponderRestart()
    {
        FakeStack stack;
        BrowserSession session(stack, {});
        // The spy and the collector are attached before start(), because start() itself already
        // reports Setup.
        QSignalSpy states(&session, &BrowserSession::statusChanged);
        VisibleServices results(session);
        session.start();
        QCOMPARE(lastState(states), DnssdState::Setup);

        stack.set(AvahiStack::State::Running);
        QCOMPARE(lastState(states), DnssdState::Ready);
        QCOMPARE(stack.browsedType, QStringLiteral("_quillora._tcp"));
        emit stack.browser_->resolved(resolution("Beta-0002", "192.0.2.2"));
        emit stack.browser_->resolved(resolution("Alpha-0001", "192.0.2.1"));
        QTRY_COMPARE(results.reports(), 2); // one report per service
        QCOMPARE(results.names(), (QStringList{"Alpha-0001", "Beta-0002"}));

        stack.set(AvahiStack::State::Unavailable, QStringLiteral("daemon gone"));
        QCOMPARE(lastState(states), DnssdState::Waiting);
        QCOMPARE(lastError(states), QStringLiteral("daemon gone"));
        QVERIFY(stack.browser_.isNull()); // dropped with the responder
        QCOMPARE(results.reports(), 2);   // peers most likely still there: kept

        stack.set(AvahiStack::State::Running);
        QCOMPARE(lastState(states), DnssdState::Ready);
        QCOMPARE(stack.browsersCreated, 2);
        // The service was found through the first browser and is removed through the second. The
        // session must therefore keep its known services across the restart, or this goodbye would
        // have nothing to remove and the third report would not come.
        emit stack.browser_->removed({QStringLiteral("Beta-0002"), 2, 0});
        QTRY_COMPARE(results.reports(), 3);
        QCOMPARE(results.names(), QStringList{"Alpha-0001"});
    }

    // A connected device is not looked up while idle: with every device
    // looking up every other one, the queries grow with the square of their
    // number. Announced anew or released, it is looked up at once.
    void servicesInUseAreNotLookedUpAgainUntilReleased()
    {
        ScriptedCalls::Context context;
        {
            // The inner block ends the browser's life before the final checks, while the context
            // it was given still exists. What is checked after the block is that its destructor
            // freed every resolver and browser it had created.
            ResolvingServiceBrowser<ScriptedCalls> browser(&context, {});
            QString error;
            QVERIFY(browser.start(QStringLiteral("_quillora._tcp"), &error));
            QSignalSpy resolved(&browser, &ServiceBrowserBackend::resolved);
            auto &running = ScriptedCalls::running;

            ScriptedCalls::sight("Alpha-0001");
            QCOMPARE(running.size(), 1);
            ScriptedCalls::answerFound();
            QTRY_COMPARE(resolved.size(), 1);
            QCOMPARE(browser.scheduledCount(), 1); // not in use: looked up again later

            // Marking the service in use takes back the lookup that was already scheduled, so the
            // count falls from 1 to 0 at once.
            browser.setServiceInUse(QStringLiteral("Alpha-0001"), true);
            QCOMPARE(browser.scheduledCount(), 0);
            // A fresh announcement is still resolved once even while the service is in use. What
            // changes is the aftermath: the answer schedules no further lookup.
            ScriptedCalls::sight("Alpha-0001"); // announced anew
            QCOMPARE(running.size(), 1);
            ScriptedCalls::answerFound();
            QCOMPARE(browser.scheduledCount(), 0);

            // Marked in use before it is seen, as by a device that dialled first.
            browser.setServiceInUse(QStringLiteral("Beta-0002"), true);
            ScriptedCalls::sight("Beta-0002");
            QCOMPARE(running.size(), 1);
            ScriptedCalls::answerFound();
            // Two answers for Alpha-0001 and one for Beta-0002. Neither has a lookup scheduled, as
            // both are in use at this point.
            QTRY_COMPARE(resolved.size(), 3);
            QCOMPARE(browser.scheduledCount(), 0);

            browser.setServiceInUse(QStringLiteral("Alpha-0001"), false);
            QCOMPARE(running.size(), 1); // released: looked up at once
            QCOMPARE(running.constFirst()->name, QByteArray("Alpha-0001"));
            ScriptedCalls::answerFound();
            // Alpha-0001 is back in the regular round. Beta-0002 is still in use and adds nothing,
            // so the count is 1 and not 2.
            QCOMPARE(browser.scheduledCount(), 1);
        }
        QVERIFY(ScriptedCalls::running.isEmpty());
        QVERIFY(!ScriptedCalls::browser);
    }

    // A device that will dial us needs no looking up while it keeps its
    // word: every lookup costs every device on the link work. One that has
    // not called when its wait ends is looked up then; one that called is
    // looked up once later, for what it advertises; the others at once.
    void servicesThatDialUsAreLookedUpOnlyWhenTheyDoNot()
    {
        ScriptedCalls::Context context;
        {
            ResolvingServiceBrowser<ScriptedCalls> browser(&context, {});
            QString error;
            QVERIFY(browser.start(QStringLiteral("_quillora._tcp"), &error));
            // Names beginning with A are expected to dial us and get 50 ms to do so. The deferral
            // is set before the first sighting, so Zulu-0003 goes past it by name and not by
            // timing.
            browser.setLookupDeferral({[](const QString &name) { return name.startsWith(u'A'); }, 50ms});
            QSignalSpy resolved(&browser, &ServiceBrowserBackend::resolved);
            const auto &running = ScriptedCalls::running;

            ScriptedCalls::sight("Zulu-0003"); // ours to dial: at once
            QCOMPARE(ScriptedCalls::lookups(), QStringList{"Zulu-0003/4"});
            ScriptedCalls::answerFound();

            ScriptedCalls::sight("Alpha-0001");
            ScriptedCalls::sight("Able-0002");
            QVERIFY(running.isEmpty());
            browser.setServiceInUse(QStringLiteral("Able-0002"), true); // its connection came
            ScriptedCalls::sight("Ace-0004"); // waited for after the others
            // Ace-0004 was seen last, so its wait ends no earlier than Alpha-0001's. As neither is
            // answered until both are running, the list settles on exactly these two in this
            // order; Able-0002 is absent because its connection came during the wait.
            QTRY_COMPARE(ScriptedCalls::lookups(), (QStringList{"Alpha-0001/4", "Ace-0004/4"}));
            ScriptedCalls::answerFound();
            ScriptedCalls::answerFound();
            QTRY_COMPARE(resolved.size(), 3);
            // Zulu's, Alpha's and Ace's next lookups, and Able's first, later.
            QCOMPARE(browser.scheduledCount(), 4);

            ScriptedCalls::sight("Able-0002"); // announced anew while in use: still nothing
            QVERIFY(running.isEmpty());
            browser.setServiceInUse(QStringLiteral("Able-0002"), false); // its connection ended
            QCOMPARE(ScriptedCalls::lookups(), QStringList{"Able-0002/4"});
            ScriptedCalls::answerFound();
            // Releasing Able-0002 turned its one later lookup into an immediate one, and the
            // answer scheduled the next. With Zulu, Alpha and Ace untouched the total is four
            // again, so no second entry was left behind for Able.
            QCOMPARE(browser.scheduledCount(), 4);
        }
        QVERIFY(ScriptedCalls::running.isEmpty());
    }

    void eachInterfaceIsBrowsedOverOneProtocol_data()
    {
        QTest::addColumn<QList<LocalInterface>>("interfaces");
        QTest::addColumn<QList<BrowseScope>>("scopes");
        const QHostAddress v4(QStringLiteral("192.0.2.5"));
        const QHostAddress v6(QStringLiteral("fe80::1"));
        // The default scope stands for browsing without a fixed interface or protocol. It is
        // expected both when no interface is given and when none of those given has an address.
        const BrowseScope anywhere;
        QTest::newRow("none given: everywhere, both protocols") << QList<LocalInterface>{} << QList<BrowseScope>{anywhere};
        // The IPv6 address comes first in the list, so choosing IPv4 here cannot be an effect of
        // order. The last value of the scope is true where the interface has both families, and
        // false where the browsed protocol is the only one it has.
        QTest::newRow("IPv4 and IPv6: over IPv4, resolved over both")
            << QList<LocalInterface>{{"eth0", 2, {v6, v4}}} << QList<BrowseScope>{{2, AVAHI_PROTO_INET, true}};
        QTest::newRow("IPv4 only") << QList<LocalInterface>{{"eth0", 2, {v4}}}
                                   << QList<BrowseScope>{{2, AVAHI_PROTO_INET, false}};
        QTest::newRow("IPv6 only: over IPv6") << QList<LocalInterface>{{"eth0", 2, {v6}}}
                                              << QList<BrowseScope>{{2, AVAHI_PROTO_INET6, false}};
        // The interface without addresses yields no scope of its own, so one scope remains, for
        // index 3. Only when nothing at all is left does the next row's fallback apply.
        QTest::newRow("one of two without addresses yet")
            << QList<LocalInterface>{{"eth0", 2, {}}, {"wlan0", 3, {v4, v6}}}
            << QList<BrowseScope>{{3, AVAHI_PROTO_INET, true}};
        QTest::newRow("no addresses anywhere yet: everywhere, both protocols")
            << QList<LocalInterface>{{"eth0", 2, {}}} << QList<BrowseScope>{anywhere};
    }

    // Browsing over both protocols doubles the browse queries every device
    // on the link has to examine; one protocol finds every device.
    void eachInterfaceIsBrowsedOverOneProtocol()
    {
        QFETCH(QList<LocalInterface>, interfaces);
        QFETCH(QList<BrowseScope>, scopes);
        // The choice of scopes is checked as a plain function first, then through a started
        // browser, so a failure shows which of the two went wrong.
        QCOMPARE(browseScopes(interfaces), scopes);

        ScriptedCalls::Context context;
        ResolvingServiceBrowser<ScriptedCalls> browser(&context, interfaces);
        QString error;
        QVERIFY(browser.start(QStringLiteral("_quillora._tcp"), &error));
        // One browse per scope, created in the order of the scopes. The count covers the shared
        // static list, so it also depends on earlier tests having freed their browsers.
        QCOMPARE(ScriptedCalls::browsers.size(), scopes.size());
        for (int i = 0; i < scopes.size(); ++i) {
            QCOMPARE(ScriptedCalls::browsers.at(i)->interface, scopes.at(i).interfaceIndex);
            QCOMPARE(ScriptedCalls::browsers.at(i)->protocol, scopes.at(i).protocol);
        }
    }

    // A service found over IPv4 is resolved over IPv6 too, so that dialling
    // has an address to fall back on; a device without IPv6 is not asked
    // again and again, and the service's goodbye ends both.
    void aServiceBrowsedOverIPv4IsResolvedOverIPv6Too()
    {
        ScriptedCalls::Context context;
        {
            ResolvingServiceBrowser<ScriptedCalls> browser(&context, dualStackInterfaces());
            QString error;
            QVERIFY(browser.start(QStringLiteral("_quillora._tcp"), &error));
            QSignalSpy resolved(&browser, &ServiceBrowserBackend::resolved);
            QSignalSpy removed(&browser, &ServiceBrowserBackend::removed);
            auto &running = ScriptedCalls::running;

            // One sighting over IPv4 starts two resolutions, the IPv4 one first. That order lets
            // answerFound() below take the IPv4 side.
            ScriptedCalls::sight("Alpha-0001");
            QCOMPARE(running.size(), 2);
            QCOMPARE(running.at(0)->protocol, AVAHI_PROTO_INET);
            QCOMPARE(running.at(1)->protocol, AVAHI_PROTO_INET6);
            ScriptedCalls::answerFound(); // over IPv4
            ScriptedCalls::answerNotFound(AVAHI_PROTO_INET6);
            QVERIFY(running.isEmpty());
            QTRY_COMPARE(resolved.size(), 1);
            // The failed IPv6 resolution is reported as a removal of its own. The protocol in the
            // sighting is what tells a receiver that the IPv4 side still stands.
            QTRY_COMPARE(removed.size(), 1); // only the IPv6 side
            QCOMPARE(removed.constFirst().constFirst().value<ServiceSighting>().protocol, int(AVAHI_PROTO_INET6));
            QCOMPARE(browser.scheduledCount(), 1); // IPv4 looked up again later, IPv6 not

            ScriptedCalls::sight("Alpha-0001"); // announced anew: both sides again
            QCOMPARE(running.size(), 2);
            ScriptedCalls::sight("Alpha-0001", AVAHI_BROWSER_REMOVE); // goodbye
            QVERIFY(running.isEmpty());
            // One removal from the failed IPv6 lookup earlier and two from the goodbye, one per
            // protocol: three. The goodbye also frees both running resolutions and the scheduled
            // IPv4 lookup.
            QTRY_COMPARE(removed.size(), 3);
            QCOMPARE(browser.scheduledCount(), 0);
        }
        QVERIFY(ScriptedCalls::browsers.isEmpty());
    }

    // The IPv6 side is only the dial's fallback: while lookups may wait, it
    // is looked up only for a service that has not connected by then.
    void theIPv6SideIsLookedUpOnlyForAServiceThatDoesNotConnect()
    {
        ScriptedCalls::Context context;
        {
            ResolvingServiceBrowser<ScriptedCalls> browser(&context, dualStackInterfaces());
            QString error;
            QVERIFY(browser.start(QStringLiteral("_quillora._tcp"), &error));
            // With an empty predicate no service is expected to call, so the IPv4 lookups below
            // start at once. The 50 ms still apply to the IPv6 side, which is held back to see
            // whether the service connects.
            browser.setLookupDeferral({{}, 50ms}); // nobody dials us

            ScriptedCalls::sight("Alpha-0001");
            ScriptedCalls::sight("Beta-0002");
            QCOMPARE(ScriptedCalls::lookups(), (QStringList{"Alpha-0001/4", "Beta-0002/4"}));
            ScriptedCalls::answerFound();
            ScriptedCalls::answerFound();
            browser.setServiceInUse(QStringLiteral("Alpha-0001"), true); // connected over IPv4
            QTRY_COMPARE(ScriptedCalls::lookups(), QStringList{"Beta-0002/6"}); // Alpha waited as long
            ScriptedCalls::answerNotFound(AVAHI_PROTO_INET6);
            // Beta's next IPv4 lookup, and Alpha's IPv6 side once, later.
            QCOMPARE(browser.scheduledCount(), 2);

            // Its connection ended: IPv4 at once, IPv6 again only if no new
            // connection comes.
            browser.setServiceInUse(QStringLiteral("Alpha-0001"), false);
            // Compared without waiting, so the IPv4 lookup has to start within the release itself
            // and the IPv6 one must not start alongside it. The IPv6 one follows further down once
            // the wait has passed without a new connection.
            QCOMPARE(ScriptedCalls::lookups(), QStringList{"Alpha-0001/4"});
            ScriptedCalls::answerFound();
            QTRY_COMPARE(ScriptedCalls::lookups(), QStringList{"Alpha-0001/6"});
        }
        QVERIFY(ScriptedCalls::running.isEmpty());
    }

    // Gaining or losing IPv4 changes the protocol to browse over; other
    // changes (a new IPv6 address, say) leave the browser alone.
    void aBrowserFollowsTheProtocolsOfItsInterfaces()
    {
        const QHostAddress v4(QStringLiteral("192.0.2.5"));
        const QHostAddress v6(QStringLiteral("fe80::1"));
        FakeStack stack;
        // FakeStack ignores the interface list, so the number of browsers created is the evidence
        // here. With IPv6 alone the scope is IPv6; a second IPv6 address leaves it so and the
        // browser stays. Adding IPv4 moves the scope to IPv4, which takes a new browser.
        BrowserSession session(stack, {{"eth0", 2, {v6}}});
        session.start();
        stack.set(AvahiStack::State::Running);
        QCOMPARE(stack.browsersCreated, 1);
        session.updateInterfaces({{"eth0", 2, {v6, QHostAddress(QStringLiteral("fe80::2"))}}});
        QCOMPARE(stack.browsersCreated, 1);
        session.updateInterfaces({{"eth0", 2, {v4, v6}}});
        QCOMPARE(stack.browsersCreated, 2);
        QVERIFY(!stack.browser_.isNull());
    }

    void servicesInUseAndCallersReachEveryBrowserOfTheSession()
    {
        FakeStack stack;
        BrowserSession session(stack, {});
        // There is no browser yet to pass these on to. The session has to remember the names and
        // the deferral itself and hand them to a browser when it creates one.
        session.setServiceInUse(QStringLiteral("Alpha-0001"), true); // before any browser
        session.setLookupDeferral({[](const QString &name) { return name == QLatin1String("Alpha-0001"); }, 10ms});
        session.start();
        stack.set(AvahiStack::State::Running);
        QCOMPARE(stack.browser_->inUse_, QSet<QString>{"Alpha-0001"});
        QVERIFY(stack.browser_->deferral_.expectsCall(QStringLiteral("Alpha-0001")));
        session.setServiceInUse(QStringLiteral("Beta-0002"), true);
        session.setServiceInUse(QStringLiteral("Alpha-0001"), false);
        QCOMPARE(stack.browser_->inUse_, QSet<QString>{"Beta-0002"});

        stack.set(AvahiStack::State::Unavailable, QStringLiteral("daemon gone"));
        stack.set(AvahiStack::State::Running);
        QCOMPARE(stack.browsersCreated, 2);
        // The second FakeBrowser starts with an empty set, so Beta-0002 can only have come from
        // the session's own record. Alpha-0001, released before the restart, must not come back.
        QCOMPARE(stack.browser_->inUse_, QSet<QString>{"Beta-0002"});
        QVERIFY(stack.browser_->deferral_.expectsCall(QStringLiteral("Alpha-0001")));
        QVERIFY(!stack.browser_->deferral_.expectsCall(QStringLiteral("Beta-0002")));
    }

    void eventsOfADroppedBrowserAreIgnored()
    {
        FakeStack stack;
        BrowserSession session(stack, {});
        VisibleServices results(session);
        session.start();
        stack.set(AvahiStack::State::Running);
        // Emitted, then the responder goes away before the event loop runs.
        emit stack.browser_->resolved(resolution("Late-0001", "192.0.2.1"));
        stack.set(AvahiStack::State::Unavailable, QStringLiteral("gone"));
        // Running again means a live browser exists when the queued event would arrive. The event
        // must then be dropped because its own browser is gone, not merely because the session has
        // no browser.
        stack.set(AvahiStack::State::Running);
        // Lets the event loop deliver whatever is still queued; without it the count of 0 would
        // hold simply because nothing had been delivered yet.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(results.reports(), 0);
    }

    void browserFailure_data()
    {
        QTest::addColumn<bool>("stackFails");
        QTest::newRow("responder fails") << true;
        QTest::newRow("browse refused") << false;
    }

    void browserFailure()
    {
        QFETCH(bool, stackFails);
        FakeStack stack;
        BrowserSession session(stack, {});
        QSignalSpy states(&session, &BrowserSession::statusChanged);
        VisibleServices results(session);
        session.start();
        stack.set(AvahiStack::State::Running);
        emit stack.browser_->resolved(resolution("Alpha-0001", "192.0.2.1"));
        QTRY_COMPARE(results.reports(), 1);

        if (stackFails) {
            stack.set(AvahiStack::State::Failed, QStringLiteral("broken"));
        } else {
            // The first browser was granted, so the refusal only strikes on the restart:
            // Unavailable drops the browser, and Running asks for a new one, which comes back null
            // with "broken".
            stack.refusal = QStringLiteral("broken");
            stack.set(AvahiStack::State::Unavailable, QStringLiteral("gone"));
            stack.set(AvahiStack::State::Running);
        }
        QCOMPARE(lastState(states), DnssdState::Failed);
        QCOMPARE(lastError(states), QStringLiteral("broken"));
        // Unlike Waiting, which keeps the known services, Failed takes them back. Alpha-0001 was
        // reported earlier in this test, so an empty list means a removal was reported for it.
        QCOMPARE(results.names(), QStringList{}); // no stale peers after a failure
    }

    void cancelledBrowserStaysQuiet()
    {
        FakeStack stack;
        BrowserSession session(stack, {});
        QSignalSpy states(&session, &BrowserSession::statusChanged);
        session.start();
        stack.set(AvahiStack::State::Running);
        session.cancel();
        QCOMPARE(lastState(states), DnssdState::Cancelled);
        QVERIFY(stack.browser_.isNull());
        // Counted after the cancellation has been reported. A later state change of the stack must
        // add no status, so Cancelled stays the last word.
        const qsizetype reports = states.size();
        stack.set(AvahiStack::State::Unavailable, QStringLiteral("gone"));
        QCOMPARE(states.size(), reports);
    }

    void listenerAdvertisesItsPortAndTxt()
    {
        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        ListenerSession session(stack, loopback(), true, 0);
        QSignalSpy states(&session, &ListenerSession::statusChanged);
        QSignalSpy connections(&session, &ListenerSession::incomingConnection);
        const TxtMap txt{{"peerName", "Studio"}, {"deviceId", "3F2A"}};
        session.start(QStringLiteral("Studio-3F2A"), txt);
        QCOMPARE(lastState(states), DnssdState::Setup);
        // The publisher is waited for instead of checked at once. When it appears, the session
        // must already have its port, because the request carries it; the checks below compare the
        // two.
        QTRY_VERIFY(stack.publisher_);
        QCOMPARE(stack.lastRequest.instanceName, QStringLiteral("Studio-3F2A"));
        QCOMPARE(stack.lastRequest.type, QStringLiteral("_quillora._tcp"));
        QCOMPARE(stack.lastRequest.txt, txt);
        QVERIFY(session.port() != 0);
        QCOMPARE(stack.lastRequest.port, session.port());
        QCOMPARE(lastState(states), DnssdState::Setup); // not before the name is claimed

        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);

        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), session.port());
        QTRY_COMPARE(connections.size(), 1);
        // The accepted socket comes without a parent, so whoever receives the signal has to delete
        // it; here the unique_ptr does. With a parent there would be two owners.
        std::unique_ptr<QTcpSocket> accepted(connections.constFirst().constFirst().value<QTcpSocket *>());
        QVERIFY(accepted->parent() == nullptr);
    }

    // An advertisement that is lost is never given up silently: the status
    // says why, and the same name is advertised again on the same port.
    void listenerAdvertisesAnewWhenLost_data()
    {
        // Each row names a way to lose the advertisement and a text that the Waiting status must
        // contain. For a name conflict that is the name itself, for a failed group the publisher's
        // message.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("name in use") << QStringLiteral("nameInUse") << QStringLiteral("Studio-3F2A");
        QTest::newRow("group failed") << QStringLiteral("failed") << QStringLiteral("boom");
        QTest::newRow("responder re-registers") << QStringLiteral("registering") << QStringLiteral("registering");
    }

    void listenerAdvertisesAnewWhenLost()
    {
        QFETCH(QString, cause);
        QFETCH(QString, errorPart);
        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        ListenerSession session(stack, loopback(), true, 0);
        QSignalSpy states(&session, &ListenerSession::statusChanged);
        session.start(QStringLiteral("Studio-3F2A"), {});
        QTRY_VERIFY(stack.publisher_);
        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);
        const quint16 port = session.port();

        // The first two causes come from the publisher while the responder keeps running; the
        // third comes from the responder itself. All three must end in Waiting with the old
        // publisher destroyed.
        if (cause == QLatin1String("nameInUse"))
            emit stack.publisher_->nameInUse();
        else if (cause == QLatin1String("failed"))
            emit stack.publisher_->failed(QStringLiteral("boom"));
        else
            stack.set(AvahiStack::State::Registering);
        QTRY_COMPARE(lastState(states), DnssdState::Waiting);
        QVERIFY2(lastError(states).contains(errorPart), qPrintable(lastError(states)));
        QVERIFY(stack.publisher_.isNull());
        QCOMPARE(session.port(), port); // connections are still accepted meanwhile
        // After the first two causes the session has to try again by itself, and the wait below
        // gives it until the QTRY timeout to do so. After the third it can go on once the
        // responder is Running again.
        if (cause == QLatin1String("registering"))
            stack.set(AvahiStack::State::Running);

        QTRY_COMPARE(stack.publishersCreated, 2);
        QCOMPARE(stack.lastRequest.instanceName, QStringLiteral("Studio-3F2A")); // never renamed
        QCOMPARE(stack.lastRequest.port, port);
        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);
    }

    void listenerRefusesBadInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<TxtMap>("txt");
        QTest::addColumn<QString>("errorPart");
        // 64 ASCII characters are 64 bytes in UTF-8, one more than a DNS label may hold, so this
        // row sits just past the limit.
        QTest::newRow("name over 63 bytes") << QString(64, u'x') << TxtMap{} << QStringLiteral("63 bytes");
        QTest::newRow("empty name") << QString() << TxtMap{} << QStringLiteral("empty");
        // The limit applies to the whole "key=value" string: "peerName=" is 9 bytes and the value
        // 300, so the entry is 309 bytes long.
        QTest::newRow("TXT entry too long") << QStringLiteral("ok") << TxtMap{{"peerName", QString(300, u'x')}}
                                            << QStringLiteral("255 bytes");
    }

    void listenerRefusesBadInput()
    {
        QFETCH(QString, name);
        QFETCH(TxtMap, txt);
        QFETCH(QString, errorPart);
        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        ListenerSession session(stack, loopback(), true, 0);
        QSignalSpy states(&session, &ListenerSession::statusChanged);
        session.start(name, txt);
        QTRY_COMPARE(lastState(states), DnssdState::Failed);
        QVERIFY2(lastError(states).contains(errorPart), qPrintable(lastError(states)));
        // The responder was Running throughout, so a count of 0 shows that the input was turned
        // down before any request reached the stack.
        QCOMPARE(stack.publishersCreated, 0);
    }

    void listenerReadvertisesAfterResponderRestart()
    {
        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        ListenerSession session(stack, loopback(), true, 0);
        QSignalSpy states(&session, &ListenerSession::statusChanged);
        session.start(QStringLiteral("Studio-3F2A"), {});
        QTRY_VERIFY(stack.publisher_);
        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);
        const quint16 port = session.port();

        stack.set(AvahiStack::State::Unavailable, QStringLiteral("daemon gone"));
        QCOMPARE(lastState(states), DnssdState::Waiting);
        QVERIFY(stack.publisher_.isNull());
        QCOMPARE(session.port(), port); // connections are still accepted meanwhile

        stack.set(AvahiStack::State::Registering);
        stack.set(AvahiStack::State::Running);
        // Two state changes, one new publisher: Registering must not start an advertisement, and
        // Running must start exactly one. The check follows at once, without waiting for the event
        // loop.
        QCOMPARE(stack.publishersCreated, 2);
        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);
        QCOMPARE(stack.lastRequest.port, port);
    }

    void listenerWaitsForANetwork()
    {
        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        // An empty interface list leaves nothing to advertise on, so the session reports Waiting
        // although the responder is Running, and no publisher is requested.
        ListenerSession session(stack, {}, false, 0); // started before any network was up
        QSignalSpy states(&session, &ListenerSession::statusChanged);
        session.start(QStringLiteral("Studio-3F2A"), {});
        QTRY_COMPARE(lastState(states), DnssdState::Waiting);
        QCOMPARE(stack.publishersCreated, 0);

        session.updateInterfaces(loopback(), {});
        QVERIFY(stack.publisher_);
        QCOMPARE(stack.lastRequest.interfaces, loopback());
        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);

        // The reason handed over together with the empty list is what the status has to show, word
        // for word. The publisher is dropped at the same time.
        session.updateInterfaces({}, QStringLiteral("Network interface \"lo\" is down."));
        QCOMPARE(lastState(states), DnssdState::Waiting);
        QCOMPARE(lastError(states), QStringLiteral("Network interface \"lo\" is down."));
        QVERIFY(stack.publisher_.isNull());
    }

    // Without a fixed port the preferred one is taken when it is free, and
    // another free one when something else holds it; a fixed port wins.
    void listenerPrefersItsPortWhenFree_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("fixed");
        QTest::newRow("free") << false << false;
        QTest::newRow("taken") << true << false;
        QTest::newRow("fixed port wins") << false << true;
    }

    void listenerPrefersItsPortWhenFree()
    {
        QFETCH(bool, taken);
        QFETCH(bool, fixed);
        // This server holds the preferred port. In the "taken" row it keeps listening while the
        // session starts; in the other rows it is closed just before.
        QTcpServer probe; // a port free right now, so parallel tests do not collide
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 preferred = probe.serverPort();
        QTcpServer other;
        // Opened while the probe is still listening, so the system cannot hand out the same port
        // twice and the fixed port differs from the preferred one. It is closed again to leave the
        // port to the session.
        QVERIFY(other.listen(QHostAddress::LocalHost));
        const quint16 fixedPort = other.serverPort();
        other.close();
        if (!taken)
            probe.close();

        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        ListenerSession session(stack, loopback(), true, fixed ? fixedPort : 0, preferred);
        session.start(QStringLiteral("Studio-3F2A"), {});
        QTRY_VERIFY(stack.publisher_);
        const quint16 expected = fixed ? fixedPort : preferred;
        // When the preferred port is held, the replacement is not known in advance, so the test
        // can only ask that it is a real port and a different one. The "free" row expects the
        // preferred port, the "fixed port wins" row the fixed one, although the preferred one is
        // free there too.
        if (taken)
            QVERIFY(session.port() != preferred && session.port() != 0);
        else
            QCOMPARE(session.port(), expected);
        QCOMPARE(stack.lastRequest.port, session.port());
    }

    // A rename is advertised anew on the same port.
    void listenerRenamesOnTheSamePort()
    {
        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        ListenerSession session(stack, loopback(), true, 0);
        QSignalSpy states(&session, &ListenerSession::statusChanged);
        session.start(QStringLiteral("Studio-3F2A"), {{"peerName", "Studio"}});
        QTRY_VERIFY(stack.publisher_);
        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);
        const quint16 port = session.port();

        const TxtMap renamed{{"peerName", "Atelier"}, {"deviceId", "3F2A"}};
        session.updateAdvertisement(QStringLiteral("Atelier-3F2A"), renamed);
        // The rename makes a new publisher within the call itself, with the listening port kept,
        // so a peer that knows the port can still reach the device.
        QCOMPARE(stack.publishersCreated, 2);
        QCOMPARE(stack.lastRequest.instanceName, QStringLiteral("Atelier-3F2A"));
        QCOMPARE(stack.lastRequest.txt, renamed);
        QCOMPARE(session.port(), port);

        // 64 bytes is over the limit for a name. The update is ignored as a whole: the count stays
        // at 2, so the advertisement for "Atelier-3F2A" is neither dropped nor replaced.
        session.updateAdvertisement(QString(64, QLatin1Char('x')), renamed); // no valid name: the old one stays
        QCOMPARE(stack.publishersCreated, 2);
    }

    void listenerReadvertisesNewAddressesOnTheSamePort()
    {
        FakeStack stack;
        stack.set(AvahiStack::State::Running);
        ListenerSession session(stack, loopback(), true, 0);
        QSignalSpy states(&session, &ListenerSession::statusChanged);
        session.start(QStringLiteral("Studio-3F2A"), {});
        QTRY_VERIFY(stack.publisher_);
        emit stack.publisher_->established();
        QTRY_COMPARE(lastState(states), DnssdState::Ready);
        const quint16 port = session.port();

        QList<LocalInterface> changed = loopback();
        changed.first().addresses = {QHostAddress(QHostAddress::LocalHost)}; // ::1 went away
        session.updateInterfaces(changed, {});
        QCOMPARE(stack.publishersCreated, 2);
        QCOMPARE(stack.lastRequest.interfaces, changed);
        QCOMPARE(session.port(), port);
        QCOMPARE(stack.lastRequest.port, port);

        session.updateInterfaces(changed, {}); // nothing new: nothing redone
        QCOMPARE(stack.publishersCreated, 2);
    }
};

// Runs the tests on a QCoreApplication, which provides the event loop for queued signals, timers
// and sockets without needing a display. The .moc include after it is required because the
// Q_OBJECT classes are defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestDnssdSessions)
#include "tst_dnssdsessions.moc"
