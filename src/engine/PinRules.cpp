/*
 * Decides whether a device's link is allowed, looking at the pin before anything else.
 */
#include "engine/PinRules.h"

namespace quillora::PinRules {

Outcome decide(const Contact &contact)
{
    if (contact.pinned) {
        if (!contact.encrypted)
            return Outcome::RefuseEncryptionExpected; // never a downgrade
        return contact.keyMatches ? Outcome::AllowPinned : Outcome::RefuseKeyChanged;
    }
    // Without a pin, keyMatches has no meaning and is ignored.
    if (contact.encrypted)
        return Outcome::PinNow;
    return contact.requireEncryption ? Outcome::RefuseEncryptionRequired : Outcome::AllowPlain;
}

} // namespace quillora::PinRules
