// What `quillora doctor` reads: packet filter rulesets and the routing table.
#include "control/doctor/DefaultRoute.h"
#include "control/doctor/DoctorAdvice.h"
#include "control/doctor/FirewallRules.h"

#include <QTest>

using namespace quillora;

namespace {

// `nft -j list ruleset` as nftables 1.0.6 prints it, around the given
// chains and rules.
QByteArray nftRuleset(const QByteArray &inputPolicy, const QByteArray &inputRules, const QByteArray &outputRules = {})
{
    // The output chain has a fixed accept policy and only the input policy comes from the caller,
    // so with an accept input policy a dropped verdict can come only from a rule.
    QByteArray text = R"({"nftables": [{"metainfo": {"version": "1.0.6", "json_schema_version": 1}},)"
                      R"({"table": {"family": "inet", "name": "t", "handle": 1}},)"
                      R"({"chain": {"family": "inet", "table": "t", "name": "input", "handle": 1, "type": "filter", "hook": "input", "prio": 0, "policy": ")"
        + inputPolicy + R"("}},)"
                        R"({"chain": {"family": "inet", "table": "t", "name": "output", "handle": 2, "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}})";
    // Handles 1 and 2 belong to the two chains above, so rules count on from 3. The counter is
    // shared by both calls below, which keeps rule handles distinct across chains.
    int handle = 3;
    // The pipe character separates rule expressions, so no expression may contain one. Rules keep
    // their order within the chain, which the tests on first match depend on.
    auto addRules = [&](const QByteArray &chain, const QByteArray &rules) {
        for (const QByteArray &expr : rules.split('|')) {
            // Splitting an empty array still yields one empty element. Without this skip a chain
            // with no rules would get a rule whose expr has no value, and the text would no longer
            // be JSON.
            if (expr.isEmpty())
                continue;
            // Each rule brings its own leading comma, because the text so far ends with a complete
            // object and no comma after it.
            text += R"(,{"rule": {"family": "inet", "table": "t", "chain": ")" + chain + R"(", "handle": )"
                + QByteArray::number(handle++) + R"(, "expr": )" + expr + "}}";
        }
    };
    addRules("input", inputRules);
    addRules("output", outputRules);
    return text + "]}";
}

// Accepts packets of known connections only. Under a drop policy it must not be mistaken for a
// rule that opens a port to new ones.
const QByteArray established = R"([{"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established", "related"]}}, {"accept": null}])";
const QByteArray loopback = R"([{"match": {"op": "==", "left": {"meta": {"key": "iifname"}}, "right": "lo"}}, {"accept": null}])";
// The counter stands between the match and the verdict, so the reader has to step over statements
// that decide nothing.
const QByteArray dropMdns = R"([{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 5353}}, {"counter": {"packets": 0, "bytes": 0}}, {"drop": null}])";
const QByteArray acceptMdns = R"([{"match": {"op": "==", "left": {"payload": {"protocol": "udp", "field": "dport"}}, "right": 5353}}, {"accept": null}])";
// The set mixes a single port with an inclusive range: 22 and 47050 match, 47101 does not.
const QByteArray acceptTcpSet = R"([{"match": {"op": "==", "left": {"payload": {"protocol": "tcp", "field": "dport"}}, "right": {"set": [22, {"range": [47000, 47100]}]}}}, {"accept": null}])";
// Matches on the source address and names no port or protocol, so it covers just part of the
// traffic to any port.
const QByteArray dropFromOneHost = R"([{"match": {"op": "==", "left": {"payload": {"protocol": "ip", "field": "saddr"}}, "right": "192.0.2.7"}}, {"drop": null}])";
// Selects UDP through the l4proto key without a port, so it applies to every UDP port. Reject has
// to count as blocked just as drop does.
const QByteArray rejectUdp = R"([{"match": {"op": "==", "left": {"meta": {"key": "l4proto"}}, "right": "udp"}}, {"reject": null}])";

} // namespace

class DoctorParsersTest : public QObject
{
    Q_OBJECT

private slots:
    // A device seen over mDNS whose port does not answer points at its
    // firewall, with the recipe for the port it announced.
    void visibleDeviceAdvice_data()
    {
        // The enums are carried as int and cast back in the test, so the table needs no metatype
        // for them.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("namesFirewallRecipe");
        QTest::newRow("answers") << int(DoctorAdvice::PortAnswer::answered) << int(DoctorFinding::Status::ok) << false;
        // A refused connection is a problem too, but the host did reply, so the recipe for opening
        // the port must not appear.
        QTest::newRow("refuses") << int(DoctorAdvice::PortAnswer::refused) << int(DoctorFinding::Status::problem) << false;
        QTest::newRow("dropped") << int(DoctorAdvice::PortAnswer::noAnswer) << int(DoctorFinding::Status::problem) << true;
    }

    void visibleDeviceAdvice()
    {
        QFETCH(int, answer);
        QFETCH(int, status);
        QFETCH(bool, namesFirewallRecipe);
        const DoctorFinding finding = DoctorAdvice::visibleDevice(
            QStringLiteral("Beta (Beta-2222)"), QStringLiteral("192.0.2.7:47800"), 47800, DoctorAdvice::PortAnswer(answer));
        QCOMPARE(int(finding.status), status);
        QVERIFY(finding.message.contains(QStringLiteral("Beta (Beta-2222)")));
        QVERIFY(finding.message.contains(QStringLiteral("192.0.2.7:47800")));
        // A fix is present exactly when there is a problem. The refused row therefore needs some
        // advice, though the two checks on the recipe below require that it is not the firewall
        // commands.
        QCOMPARE(finding.fix.isEmpty(), status == int(DoctorFinding::Status::ok));
        // The bare 1 is compared with the int value of a PortAnswer enumerator, so reordering that
        // enum changes which row this condition covers.
        QCOMPARE(finding.message.contains(QStringLiteral("firewall")), namesFirewallRecipe || answer == 1);
        // The port in the recipe has to come from the port argument, 47800, as the announced one
        // may differ from device to device.
        QCOMPARE(finding.fix.contains(QStringLiteral("ufw allow 47800/tcp")), namesFirewallRecipe);
        QCOMPARE(finding.fix.contains(QStringLiteral("firewall-cmd")), namesFirewallRecipe);
    }

    // The firewall check looks at the port the running instance took (it
    // falls back to a free one when the default is taken).
    void portToCheck_data()
    {
        QTest::addColumn<int>("fixedPort");
        QTest::addColumn<int>("instancePort"); // -1: no instance answered
        QTest::addColumn<int>("checked");
        QTest::newRow("no instance") << 0 << -1 << 47800;
        QTest::newRow("no instance, fixed port") << 9000 << -1 << 9000;
        QTest::newRow("instance on the default") << 0 << 47800 << 47800;
        QTest::newRow("instance fell back") << 0 << 36041 << 36041;
        // An instance that reports port 0 has no port to look up yet, so the result is the
        // default, as if no instance had answered.
        QTest::newRow("instance not listening yet") << 0 << 0 << 47800;
        QTest::newRow("instance on a fixed port") << 9000 << 9000 << 9000;
        // The port in use wins over the configured one: 9000 is set, the instance still holds
        // 47800, and 47800 is what the firewall must let through.
        QTest::newRow("settings changed since the start") << 9000 << 47800 << 47800;
    }

    void portToCheck()
    {
        QFETCH(int, fixedPort);
        QFETCH(int, instancePort);
        QFETCH(int, checked);
        // Only -1 becomes an empty optional. A 0 stays a present value, which keeps "no instance"
        // and "instance not listening yet" apart as inputs.
        const std::optional<quint16> running = instancePort < 0 ? std::nullopt : std::optional<quint16>(quint16(instancePort));
        QCOMPARE(int(DoctorAdvice::portToCheck(quint16(fixedPort), 47800, running)), checked);
    }

    // Rules that cannot be read are one line that says so and how to look.
    void unreadableFirewallSaysHowToCheck()
    {
        const DoctorFinding finding = DoctorAdvice::firewallUnreadable(47800);
        // Unknown rather than problem: rules that could not be read say nothing about whether the
        // port is blocked.
        QCOMPARE(finding.status, DoctorFinding::Status::unknown);
        QCOMPARE(finding.check, QStringLiteral("firewall"));
        QVERIFY(finding.message.contains(QStringLiteral("root")));
        QVERIFY(finding.fix.contains(QStringLiteral("sudo nft list ruleset")));
        QVERIFY(finding.fix.contains(QStringLiteral("47800")));
    }

    // Restarting avahi-daemon is advice only where it can help.
    void ownServiceFix_data()
    {
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("embedded");
        QTest::addColumn<bool>("mentionsDaemon");
        // Both rows without a network expect no mention of the daemon, whichever backend is used,
        // since a restart cannot bring the network back.
        QTest::newRow("no network, embedded") << false << true << false;
        QTest::newRow("no network, system daemon") << false << false << false;
        QTest::newRow("network, embedded") << true << true << false;
        QTest::newRow("network, system daemon") << true << false << true;
    }

    void ownServiceFix()
    {
        QFETCH(bool, network);
        QFETCH(bool, embedded);
        QFETCH(bool, mentionsDaemon);
        const QString fix = DoctorAdvice::ownServiceFix(network, embedded);
        // Some advice is required in all four cases, even where the daemon is not to be mentioned.
        QVERIFY(!fix.isEmpty());
        // Both words are needed together, so advice that merely names the daemon does not count as
        // telling the user to restart it.
        QCOMPARE(fix.contains(QStringLiteral("avahi-daemon")) && fix.contains(QStringLiteral("restart")), mentionsDaemon);
        // Switching to the embedded backend is offered in the same single case as the restart:
        // with a network and the system daemon in use.
        QCOMPARE(fix.contains(QStringLiteral("--dnssd embedded")), mentionsDaemon);
    }

    void nftables_data()
    {
        QTest::addColumn<QByteArray>("ruleset");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("dropped");

        // With no chains there is nothing that could block, so the answer is "not dropped" and the
        // text still counts as a valid ruleset.
        QTest::newRow("empty ruleset") << QByteArray(R"({"nftables": [{"metainfo": {"version": "1.0.6"}}]})") << "udp" << 5353 << false;
        QTest::newRow("mDNS dropped after unrelated accepts") << nftRuleset("accept", established + "|" + loopback + "|" + dropMdns) << "udp" << 5353 << true;
        QTest::newRow("mDNS drop leaves TCP alone") << nftRuleset("accept", dropMdns) << "tcp" << 5353 << false;
        // The input chain is empty here. A drop in the output chain alone has to be enough for the
        // verdict.
        QTest::newRow("mDNS dropped on the way out") << nftRuleset("accept", {}, dropMdns) << "udp" << 5353 << true;
        QTest::newRow("drop policy, mDNS accepted") << nftRuleset("drop", established + "|" + acceptMdns) << "udp" << 5353 << false;
        // The accept rule is for UDP 5353, so TCP 47001 passes it by and falls through to the drop
        // policy.
        QTest::newRow("drop policy, port not accepted") << nftRuleset("drop", acceptMdns) << "tcp" << 47001 << true;
        QTest::newRow("drop policy, port in an accepted range") << nftRuleset("drop", acceptTcpSet) << "tcp" << 47050 << false;
        QTest::newRow("drop policy, port outside the range") << nftRuleset("drop", acceptTcpSet) << "tcp" << 47101 << true;
        // Port 0 stands for a port not known in advance. It is neither 22 nor within 47000 to
        // 47100, so no accept rule covers it and the policy decides.
        QTest::newRow("drop policy, a free port") << nftRuleset("drop", acceptTcpSet) << "tcp" << 0 << true;
        // Rules are taken in order and the first verdict that applies ends the walk, so the later
        // drop is not reached.
        QTest::newRow("accept first wins over a later drop") << nftRuleset("accept", acceptMdns + "|" + dropMdns) << "udp" << 5353 << false;
        // Other hosts still get through, so a rule with a condition the checker cannot tie to the
        // port must not turn into a general drop.
        QTest::newRow("a drop for one source host is not a drop for all") << nftRuleset("accept", dropFromOneHost) << "udp" << 5353 << false;
        QTest::newRow("every UDP rejected") << nftRuleset("accept", rejectUdp) << "udp" << 5353 << true;
    }

    void nftables()
    {
        QFETCH(QByteArray, ruleset);
        QFETCH(QString, protocol);
        QFETCH(int, port);
        // Starts as false, so the test passes only if the parser itself reports success.
        bool ok = false;
        const PortVerdict verdict = nftablesVerdict(ruleset, FilteredPort{protocol, quint16(port)}, &ok);
        QVERIFY(ok);
        // QTEST compares with the column of that name in the current row.
        QTEST(verdict == PortVerdict::dropped, "dropped");
    }

    void nftablesOutputThatIsNoRuleset()
    {
        // Starts as true, so the parser has to clear it. The verdict is ignored, since it means
        // nothing for text that is not a ruleset.
        bool ok = true;
        nftablesVerdict("Error: Operation not permitted", FilteredPort{QStringLiteral("udp"), 5353}, &ok);
        QVERIFY(!ok);
    }

    void iptables_data()
    {
        QTest::addColumn<QString>("save");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("dropped");
        // The nat table carries a drop for UDP 5353 on purpose: a reader that ignores table
        // headings would report it in every row built on this header. The text ends with the
        // filter table open, so each row adds its chains and the closing COMMIT.
        const QString header = QStringLiteral("# Generated by iptables-save v1.8.9\n*nat\n:PREROUTING ACCEPT [0:0]\n"
                                              "-A PREROUTING -p udp --dport 5353 -j DROP\nCOMMIT\n*filter\n");
        // Hides the nftables rule of the same name at the top of the file. This one is a whole
        // iptables-save text.
        const QString dropMdns = header + QStringLiteral(":INPUT ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
                                                         "-A INPUT -p udp -m udp --dport 5353 -j DROP\nCOMMIT\n");
        // The multiport list mixes a single port with a range written with a colon: 47001 lies
        // inside 47000:47100, while 5000 matches nothing and meets the DROP policy.
        const QString dropPolicy = header + QStringLiteral(":INPUT DROP [0:0]\n:OUTPUT ACCEPT [0:0]\n"
                                                           "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT\n"
                                                           "-A INPUT -p udp -m udp --dport 5353 -j ACCEPT\n"
                                                           "-A INPUT -p tcp -m multiport --dports 22,47000:47100 -j ACCEPT\nCOMMIT\n");
        QTest::newRow("nothing") << QString() << "udp" << 5353 << false;
        QTest::newRow("mDNS dropped") << dropMdns << "udp" << 5353 << true;
        QTest::newRow("mDNS drop leaves TCP alone") << dropMdns << "tcp" << 47001 << false;
        // The filter table is opened and closed without chains, so the only drop in the text is
        // the one under nat.
        QTest::newRow("nat rules do not filter") << header + QStringLiteral("COMMIT\n") << "udp" << 5353 << false;
        QTest::newRow("drop policy, mDNS accepted") << dropPolicy << "udp" << 5353 << false;
        QTest::newRow("drop policy, port in the accepted range") << dropPolicy << "tcp" << 47001 << false;
        QTest::newRow("drop policy, port not accepted") << dropPolicy << "tcp" << 5000 << true;
        // There is no INPUT line at all, so the REJECT in OUTPUT must be enough, and the options
        // after the target must not disturb the parsing.
        QTest::newRow("rejected on the way out")
            << header + QStringLiteral(":OUTPUT ACCEPT [0:0]\n-A OUTPUT -p udp --dport 5353 -j REJECT --reject-with icmp-port-unreachable\nCOMMIT\n")
            << "udp" << 5353 << true;
    }

    void iptables()
    {
        QFETCH(QString, save);
        QFETCH(QString, protocol);
        QFETCH(int, port);
        QTEST(iptablesVerdict(save, FilteredPort{protocol, quint16(port)}) == PortVerdict::dropped, "dropped");
    }

    void defaultRoute_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("interface");
        // The columns are separated by tabs, and the Gateway heading has a trailing space, as in
        // the kernel's own table. This line has to be skipped rather than read as a route.
        const QString header = QStringLiteral("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        QTest::newRow("no routes") << header << "";
        // The destination and the mask are not zero, so this is a route to one network and no
        // default. The result is an empty name.
        QTest::newRow("LAN only") << header + QStringLiteral("eth0\t0002000C\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n") << "";
        QTest::newRow("Wi-Fi default")
            << header + QStringLiteral("wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                       "wlan0\t0002A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n")
            << "wlan0";
        // Both routes are defaults, and metric 50 beats 600 although wg0 comes second. Its gateway
        // is zero, so a default route must not be required to have one.
        QTest::newRow("VPN with the lower metric wins")
            << header + QStringLiteral("wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                       "wg0\t00000000\t00000000\t0001\t0\t0\t50\t00000000\t0\t0\t0\n")
            << "wg0";
        // The flags are 0000, without the up bit that the other rows carry, so even metric 1 does
        // not make this route the default.
        QTest::newRow("a route that is down does not count")
            << header + QStringLiteral("tun0\t00000000\t00000000\t0000\t0\t0\t1\t00000000\t0\t0\t0\n") << "";
    }

    void defaultRoute()
    {
        QFETCH(QString, table);
        QTEST(defaultRouteInterface(table), "interface");
    }

    void tunnels()
    {
        QVERIFY(isTunnelInterface(QStringLiteral("wg0"), 65534));
        // The name gives no hint here, so the second argument alone has to decide.
        QVERIFY(isTunnelInterface(QStringLiteral("anything"), 65534)); // tun devices have no link layer
        QVERIFY(isTunnelInterface(QStringLiteral("ppp0"), 512));
        // The type is the same 1 as for eth0 below, so here the name has to decide.
        QVERIFY(isTunnelInterface(QStringLiteral("tun0"), 1));
        QVERIFY(!isTunnelInterface(QStringLiteral("eth0"), 1));
        QVERIFY(!isTunnelInterface(QStringLiteral("wlp3s0"), 1));
    }
};

QTEST_GUILESS_MAIN(DoctorParsersTest)
#include "tst_doctorparsers.moc"
