#pragma once

#include <QByteArray>
#include <QString>

namespace quillora {

// What a packet filter does with packets to one local port.
enum class PortVerdict {
    notDropped, // accepted, or no rule about it
    dropped,    // a drop or reject rule, or a dropping policy, stops it
};

struct FilteredPort
{
    QString protocol; // "udp" or "tcp"
    quint16 port = 0; // 0: some port not known in advance (a free one picked at start)
};

// Reads `nft -j list ruleset`: walks the input (and for UDP also the output)
// base chains in order, as far as their rules are about the protocol and
// destination port alone; rules that also look at anything else are
// skipped, since they may not apply. False in *ok for text that is no
// ruleset.
PortVerdict nftablesVerdict(const QByteArray &json, const FilteredPort &port, bool *ok);

// The same for the output of `iptables-save` (the filter table).
PortVerdict iptablesVerdict(const QString &saveText, const FilteredPort &port);

} // namespace quillora
