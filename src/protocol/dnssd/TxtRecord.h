#pragma once

#include "protocol/dnssd/DnssdTypes.h"

#include <avahi-common/strlst.h>

#include <memory>

namespace quillora {

struct AvahiStringListDeleter
{
    void operator()(AvahiStringList *list) const { avahi_string_list_free(list); }
};
using AvahiStringListPtr = std::unique_ptr<AvahiStringList, AvahiStringListDeleter>;

// Why txt cannot go into a TXT record (empty key, "=" in a key, an entry
// over 255 bytes); empty when it can.
QString txtRecordError(const TxtMap &txt);

// Requires txtRecordError(txt) to be empty.
AvahiStringListPtr toAvahiStringList(const TxtMap &txt);

// "key=value" entries become key -> value, a bare "key" becomes key -> "".
// Keys are matched case-insensitively in DNS-SD: the first one wins. No
// entries at all means the service carries no TXT data.
std::optional<TxtMap> fromAvahiStringList(const AvahiStringList *list);

} // namespace quillora
