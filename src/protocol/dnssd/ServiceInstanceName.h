#pragma once

#include <QString>

namespace quillora {

// DNS-SD instance names are one DNS label: at most 63 bytes of UTF-8.
inline constexpr int maxServiceInstanceNameBytes = 63;

bool fitsServiceInstanceName(const QString &name);

// Longest prefix of name (whole characters) that fits in maxBytes of UTF-8.
QString truncateToUtf8Bytes(const QString &name, int maxBytes);

// A host label ("a-z0-9-", at most 63 bytes) made from an instance name plus
// a random tag, so that several mDNS stacks on one host never claim the same
// host name.
QString uniqueHostLabel(const QString &instanceName);

} // namespace quillora
