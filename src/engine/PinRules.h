#pragma once

namespace quillora {

// What to do with a device that just identified itself, from what this
// device pinned for it and how the link came: a device pinned once is
// held to encryption and to its key for good; nothing replaces a pin but
// the user's Forget.
namespace PinRules {

enum class Outcome {
    AllowPlain,                // a device that cannot encrypt and was never pinned
    PinNow,                    // the first encrypted contact: its key is pinned
    AllowPinned,               // encrypted, with the pinned key
    RefuseEncryptionExpected,  // a pinned device came without encryption
    RefuseEncryptionRequired,  // the user requires encryption and it came without
    RefuseKeyChanged,          // a pinned device showed another key
};

struct Contact
{
    bool pinned = false;     // a key is pinned for its peer id
    bool encrypted = false;  // the link is encrypted and the identity inside it checked
    bool keyMatches = false; // its key is the pinned one (when both hold)
    bool requireEncryption = false;
};

Outcome decide(const Contact &contact);

inline bool allows(Outcome outcome)
{
    return outcome == Outcome::AllowPlain || outcome == Outcome::PinNow || outcome == Outcome::AllowPinned;
}

} // namespace PinRules
} // namespace quillora
