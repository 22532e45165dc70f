/*
 * Picks the localized text for a peer's link and key state, and splits a fingerprint into groups
 * for display; neither function keeps any state.
 */
#include "engine/TrustStateText.h"

#include "strings/LocalizedStrings.h"

#include <QStringList>

namespace quillora {

QString trustStateText(PeerSecurity security, bool verified, bool keyKnown)
{
    switch (security) {
    case PeerSecurity::encrypted:
        return localized(verified ? QStringLiteral("trust_state_verified") : QStringLiteral("trust_state_not_verified"));
    case PeerSecurity::notEncrypted:
        return localized(QStringLiteral("trust_state_not_encrypted"));
    case PeerSecurity::blockedKeyChanged:
        return localized(QStringLiteral("trust_state_key_changed"));
    case PeerSecurity::blockedEncryptionExpected:
        return localized(QStringLiteral("trust_state_encryption_expected"));
    case PeerSecurity::unknown:
        break;
    }
    // Only an unknown link state gets this far, so keyKnown changes nothing for the other states.
    if (!keyKnown)
        return {};
    return localized(verified ? QStringLiteral("trust_state_pinned_verified") : QStringLiteral("trust_state_pinned"));
}

QString groupedFingerprint(const QString &fingerprint)
{
    QStringList groups;
    // mid() stops at the end of the string, so a short last group is kept: 10 digits give groups
    // of 4, 4 and 2.
    for (qsizetype at = 0; at < fingerprint.size(); at += 4)
        groups.append(fingerprint.mid(at, 4));
    return groups.join(QLatin1Char(' '));
}

} // namespace quillora
