/*
 * Builds a string key per sighting; the free-form name comes last, so slashes in it stay
 * unambiguous.
 */
#pragma once

#include "protocol/dnssd/ServiceResolution.h"

namespace quillora {

inline QString sightingKey(const ServiceSighting &sighting)
{
    return QStringLiteral("%1/%2/%3").arg(sighting.interfaceIndex).arg(sighting.protocol).arg(sighting.name);
}

} // namespace quillora
