/*
 * Judges from a dump of the packet filter whether packets to one local port get dropped, with one
 * path for nft's JSON and one for iptables-save text. Both reduce each rule to accept, drop or no
 * match, let the first deciding rule of a chain settle that chain, and fall back to the chain's
 * policy when no rule decides. One dropping chain is enough for a dropped verdict, whatever the
 * others say. A rule with a condition the code does not evaluate counts as no match, so the
 * verdict rests only on rules about protocol and port. Nothing is kept between calls.
 */
#include "control/doctor/FirewallRules.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace quillora {
namespace {

// A rule's answer for the port: nothing when it does not decide (does not
// match, or looks at more than protocol and port).
enum class RuleAnswer { noMatch, accept, drop };

// Accepts the three shapes handled here: a number, a range object or a set object. Any other
// value, such as a plain string, turns into an empty object and yields false.
bool portInJson(const QJsonValue &right, quint16 port)
{
    if (right.isDouble())
        return port != 0 && int(right.toDouble()) == port;
    const QJsonObject object = right.toObject();
    if (object.contains(QStringLiteral("range"))) {
        const QJsonArray range = object.value(QStringLiteral("range")).toArray();
        // With port 0, the range 1024 to 65535 counts, while 32768 to 65535 does not, since a port
        // picked at start could lie below it.
        if (port == 0) // an unknown free port: only a range over most ports counts
            return range.size() == 2 && range.at(0).toInt() <= 1024 && range.at(1).toInt() >= 65535;
        return range.size() == 2 && range.at(0).toInt() <= port && port <= range.at(1).toInt();
    }
    if (object.contains(QStringLiteral("set"))) {
        // Set elements can be numbers or ranges themselves, hence the recursion: 5353 is found in
        // a set holding 22 and the range 5000 to 6000 through the second element.
        for (const auto &element : object.value(QStringLiteral("set")).toArray()) {
            if (portInJson(element, port))
                return true;
        }
    }
    return false;
}

// The right side is either one protocol name or a set of them; a string is tested first because it
// would convert to an empty object.
bool protocolInJson(const QJsonValue &right, const QString &protocol)
{
    if (right.isString())
        return right.toString() == protocol;
    for (const auto &element : right.toObject().value(QStringLiteral("set")).toArray()) {
        if (element.toString() == protocol)
            return true;
    }
    return false;
}

// One nft rule's expressions.
RuleAnswer nftRule(const QJsonArray &expressions, const FilteredPort &port)
{
    // Starts true so that a rule without conditions, such as a bare drop, applies to every packet.
    // Expressions are read in order, and the first verdict ends the walk using the matches seen
    // before it.
    bool matches = true;
    for (const auto &value : expressions) {
        const QJsonObject expression = value.toObject();
        if (expression.contains(QStringLiteral("match"))) {
            const QJsonObject match = expression.value(QStringLiteral("match")).toObject();
            const QString op = match.value(QStringLiteral("op")).toString();
            const QJsonObject left = match.value(QStringLiteral("left")).toObject();
            const QJsonValue right = match.value(QStringLiteral("right"));
            bool holds = false;
            if (left.contains(QStringLiteral("payload"))) {
                const QJsonObject payload = left.value(QStringLiteral("payload")).toObject();
                const QString protocol = payload.value(QStringLiteral("protocol")).toString();
                // The protocol "th" is nft's generic transport header, so a destination port
                // tested through it applies to UDP and TCP alike.
                if (payload.value(QStringLiteral("field")).toString() != QLatin1String("dport")
                    || (protocol != port.protocol && protocol != QLatin1String("th")))
                    return RuleAnswer::noMatch; // about something else: not ours to judge
                holds = portInJson(right, port.port);
            } else if (left.value(QStringLiteral("meta")).toObject().value(QStringLiteral("key")).toString()
                       == QLatin1String("l4proto")) {
                holds = protocolInJson(right, port.protocol);
            } else {
                return RuleAnswer::noMatch;
            }
            // Negation is applied after the comparison: for TCP port 8080, "dport != 22" first
            // gives false and then true. An operator outside this list makes the whole rule
            // undecided.
            if (op == QLatin1String("!="))
                holds = !holds;
            else if (op != QLatin1String("==") && op != QLatin1String("in") && !op.isEmpty())
                return RuleAnswer::noMatch;
            matches = matches && holds;
        } else if (expression.contains(QStringLiteral("drop")) || expression.contains(QStringLiteral("reject"))) {
            return matches ? RuleAnswer::drop : RuleAnswer::noMatch;
        } else if (expression.contains(QStringLiteral("accept"))) {
            return matches ? RuleAnswer::accept : RuleAnswer::noMatch;
        } else if (expression.contains(QStringLiteral("counter")) || expression.contains(QStringLiteral("log"))) {
            // Counting and logging do not end a rule's evaluation, so a verdict after them still
            // counts.
            continue;
        } else {
            // Jumps to other chains end up here too: they are not followed, and the walk goes on
            // with the next rule of the calling chain.
            return RuleAnswer::noMatch;
        }
    }
    return RuleAnswer::noMatch;
}

struct Chain
{
    QString family, table, name, hook, policy;
    QList<QJsonArray> rules;
};

} // namespace

// Works in two passes: first the flat list of entries is sorted into chains with their rules, then
// each relevant chain is evaluated. The ok pointer must not be null, and the verdict means
// something only when it is set to true.
PortVerdict nftablesVerdict(const QByteArray &json, const FilteredPort &port, bool *ok)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonValue entries = document.object().value(QStringLiteral("nftables"));
    *ok = entries.isArray();
    if (!*ok)
        return PortVerdict::notDropped;
    QList<Chain> chains;
    // The returned pointer refers into the list and is good only until the next append. Family and
    // table are compared as well, because chains in different tables may share a name.
    auto findChain = [&](const QJsonObject &object, const QString &nameKey) -> Chain * {
        for (Chain &chain : chains) {
            if (chain.family == object.value(QStringLiteral("family")).toString()
                && chain.table == object.value(QStringLiteral("table")).toString()
                && chain.name == object.value(nameKey).toString())
                return &chain;
        }
        return nullptr;
    };
    for (const auto &entry : entries.toArray()) {
        const QJsonObject object = entry.toObject();
        if (object.contains(QStringLiteral("chain"))) {
            const QJsonObject chain = object.value(QStringLiteral("chain")).toObject();
            chains.append(Chain{chain.value(QStringLiteral("family")).toString(),
                                chain.value(QStringLiteral("table")).toString(),
                                chain.value(QStringLiteral("name")).toString(),
                                chain.value(QStringLiteral("hook")).toString(),
                                chain.value(QStringLiteral("policy")).toString(),
                                {}});
        } else if (object.contains(QStringLiteral("rule"))) {
            const QJsonObject rule = object.value(QStringLiteral("rule")).toObject();
            // A rule is attached only if its chain entry came earlier in the array; otherwise it
            // is left out.
            if (Chain *chain = findChain(rule, QStringLiteral("chain")))
                chain->rules.append(rule.value(QStringLiteral("expr")).toArray());
        }
    }
    for (const Chain &chain : chains) {
        // A chain without a hook has an empty string here and is passed over, as packets reach it
        // only through a jump.
        const bool relevant = chain.hook == QLatin1String("input")
            || (chain.hook == QLatin1String("output") && port.protocol == QLatin1String("udp"));
        if (!relevant || chain.family == QLatin1String("arp") || chain.family == QLatin1String("bridge")
            || chain.family == QLatin1String("netdev"))
            continue;
        RuleAnswer answer = RuleAnswer::noMatch;
        // An accept ends this chain only. The outer loop continues, because in nftables a packet
        // accepted by one base chain can still be dropped by another on the same hook.
        for (const QJsonArray &rule : chain.rules) {
            answer = nftRule(rule, port);
            if (answer != RuleAnswer::noMatch)
                break;
        }
        if (answer == RuleAnswer::drop || (answer == RuleAnswer::noMatch && chain.policy == QLatin1String("drop")))
            return PortVerdict::dropped;
    }
    return PortVerdict::notDropped;
}

namespace {

// Parses iptables port lists: "22,5000:6000" holds 5353 through its second item. An open end
// counts as 65535, and an open start as 0 because an empty string converts to 0.
bool portInList(const QString &list, quint16 port)
{
    for (const QString &item : list.split(QLatin1Char(','))) {
        const QStringList bounds = item.split(QLatin1Char(':'));
        const int low = bounds.value(0).toInt();
        const int high = bounds.size() > 1 ? (bounds.at(1).isEmpty() ? 65535 : bounds.at(1).toInt()) : low;
        if (port == 0 ? (low <= 1024 && high >= 65535) : (low <= port && port <= high))
            return true;
    }
    return false;
}

// Starts at index 2, after "-A" and the chain name. In "-A INPUT -p udp -m udp --dport 5353 -j
// ACCEPT" each option consumes its value, and the result is accept for UDP port 5353.
RuleAnswer iptablesRule(const QStringList &words, const FilteredPort &port)
{
    bool matches = true;
    QString target;
    for (qsizetype i = 2; i < words.size(); ++i) {
        const QString &word = words.at(i);
        const QString next = words.value(i + 1);
        if (word == QLatin1String("-p")) {
            matches = matches && next == port.protocol;
            ++i;
        } else if (word == QLatin1String("-m")) {
            ++i; // the module's own options follow
        } else if (word == QLatin1String("--dport") || word == QLatin1String("--dports")
                   || word == QLatin1String("--destination-port")) {
            matches = matches && portInList(next, port.port);
            ++i;
        } else if (word == QLatin1String("-j")) {
            target = next;
            ++i;
        } else if (word == QLatin1String("--reject-with")) {
            ++i;
        } else {
            // A negation also lands here, since "!" is a word of its own, so negated rules never
            // decide.
            return RuleAnswer::noMatch; // looks at more than protocol and port
        }
    }
    if (!matches)
        return RuleAnswer::noMatch;
    if (target == QLatin1String("DROP") || target == QLatin1String("REJECT"))
        return RuleAnswer::drop;
    if (target == QLatin1String("ACCEPT"))
        return RuleAnswer::accept;
    // No target, or one such as LOG or a user-defined chain, leaves the decision to later rules.
    return RuleAnswer::noMatch;
}

} // namespace

PortVerdict iptablesVerdict(const QString &saveText, const FilteredPort &port)
{
    QStringList chains{QStringLiteral("INPUT")};
    if (port.protocol == QLatin1String("udp"))
        chains.append(QStringLiteral("OUTPUT"));
    // Other tables have chains named INPUT and OUTPUT too, so lines count only between "*filter"
    // and the next table header.
    bool inFilter = false;
    QHash<QString, QString> policies;
    QHash<QString, RuleAnswer> answers;
    for (const QString &rawLine : saveText.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('*'))) {
            inFilter = line == QLatin1String("*filter");
            continue;
        }
        if (!inFilter)
            continue;
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (line.startsWith(QLatin1Char(':')) && words.size() >= 2) {
            // A line such as ":INPUT DROP [0:0]" stores DROP under INPUT.
            policies.insert(words.at(0).mid(1), words.at(1));
        } else if (words.size() >= 2 && words.at(0) == QLatin1String("-A") && chains.contains(words.at(1))
                   && answers.value(words.at(1), RuleAnswer::noMatch) == RuleAnswer::noMatch) {
            // An undecided answer is overwritten by the next rule of the chain, whereas an accept
            // or drop stays, which keeps the first decision.
            answers.insert(words.at(1), iptablesRule(words, port));
        }
    }
    for (const QString &chain : chains) {
        const RuleAnswer answer = answers.value(chain, RuleAnswer::noMatch);
        if (answer == RuleAnswer::drop || (answer == RuleAnswer::noMatch && policies.value(chain) == QLatin1String("DROP")))
            return PortVerdict::dropped;
    }
    return PortVerdict::notDropped;
}

} // namespace quillora
