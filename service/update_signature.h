#pragma once
// Detached Ed25519 signatures of update archives. A signature covers a
// message that binds the archive to what the version file says about it:
// a fixed domain string, the platform word, the offered version, the
// archive's file name and the SHA-256 of the archive's bytes, each field
// length-prefixed so that no two field lists give the same message.

#include <QByteArray>
#include <QString>

namespace updatesig {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSignatureSize = 64;

// The message that is signed and verified.
QByteArray signedMessage(const QString& platform, const QString& version, const QString& archiveName,
                         const QByteArray& archive);

// True only for a well-formed signature of `message` by `publicKey` (32 raw bytes).
bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

// Signs `message` with an Ed25519 private key given as PEM text. Returns the
// 64-byte signature, or an empty array with `error` set.
QByteArray sign(const QByteArray& privateKeyPem, const QByteArray& message, QString* error = nullptr);

// The raw 32-byte public key of an Ed25519 private key in PEM text; empty on failure.
QByteArray publicKeyOf(const QByteArray& privateKeyPem, QString* error = nullptr);

// The key whose signatures the program accepts.
QByteArray shippedPublicKey();

} // namespace updatesig
