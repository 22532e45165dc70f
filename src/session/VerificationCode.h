#pragma once

#include <QByteArray>
#include <QString>

// The short code two users compare to know that their encrypted link reaches
// the device they see, with no one in between. Both sides derive it from the
// TLS session (an exporter value, the same on both ends only when the
// session is end to end) and two nonces: the initiator's, committed to before
// it sees the responder's, and the responder's. A relay holds two sessions
// with different exporter values, and must pick the nonce it gives the
// initiator before it learns the initiator's nonce, so it cannot steer both
// sides to the same code: it succeeds once in a million tries, and a failure
// shows.
namespace quillora::VerificationCode {

inline constexpr int nonceBytes = 32;
inline constexpr int commitmentBytes = 32;
// Asked of the TLS session's exporter, with an empty context.
inline constexpr int exporterBytes = 32;
inline constexpr int digits = 6;
QByteArray exporterLabel();

// Fresh random bytes from OpenSSL's generator; empty when it fails.
QByteArray newNonce();

// SHA-256 over a domain label and the initiator's nonce.
QByteArray commitment(const QByteArray &initiatorNonce);
// Whether the revealed nonce is the one committed to, compared in constant time.
bool commitmentMatches(const QByteArray &commitment, const QByteArray &revealedNonce);

// The six digits ("042917"), from HMAC-SHA256 keyed with the exporter value
// over both nonces: 8 bytes of it reduced modulo 10^6 (a bias below 10^-13).
// Empty when an input has the wrong length.
QString code(const QByteArray &exporterValue, const QByteArray &initiatorNonce, const QByteArray &responderNonce);

// "042 917", for reading aloud.
QString displayed(const QString &code);

// The digits the user typed, with spaces and dashes left out; empty unless
// exactly six ASCII digits remain.
QString normalizedTyped(const QString &typed);

// Whether the typed code is the expected one, in constant time.
bool typedCodeMatches(const QString &expectedCode, const QString &typed);

} // namespace quillora::VerificationCode
