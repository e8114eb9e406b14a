#pragma once
// Detached Ed25519 signatures of update archives. A signature covers a
// message that binds the archive to what the version file says about it:
// a fixed domain string, the platform word, the offered version, the
// archive's file name and the SHA-256 of the archive's bytes, each field
// length-prefixed so that no two field lists give the same message.

#include <QByteArray>
#include <QString>

#include <memory>

namespace updatesig {

inline constexpr int kPublicKeySize = 32;
inline constexpr int kSignatureSize = 64;

// The platform word of the update branch this program fetches from and
// whose signatures it checks.
inline constexpr char kPlatform[] = "64";

// The largest archive the program downloads: the self-update refuses a larger
// one, and the signing tool signs none.
inline constexpr qint64 kArchiveSizeLimit = qint64(256) * 1024 * 1024;

// A version as the version file gives it: three parts joined by dots,
// compared as major x 65536 + minor x 256 + patch.
struct Version {
    qint64 major = 0, minor = 0, patch = 0;
    qint64 number() const { return major * 65536 + minor * 256 + patch; }
    QString text() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }
};

// False unless the text has exactly three parts; a part that is not a
// decimal number counts as 0.
bool parseVersion(const QString& text, Version* version);

// A version a release can carry: three decimal numbers joined by dots, so
// that the version signed is the version the program reads.
bool isReleaseVersion(const QString& text);

// An archive name the program fetches: a plain file name of printable ASCII
// inside the update folder of the web source (no path, query or escape).
bool isArchiveName(const QString& name);

// SHA-256 of bytes given piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const char* data, qint64 size);
    void add(const QByteArray& data) { add(data.constData(), data.size()); }
    // The digest of everything added; empty when the hash failed.
    QByteArray result();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The message that is signed and verified, for an archive or for the
// SHA-256 digest of its bytes.
QByteArray signedMessage(const QString& platform, const QString& version, const QString& archiveName,
                         const QByteArray& archive);
QByteArray signedMessageForDigest(const QString& platform, const QString& version, const QString& archiveName,
                                  const QByteArray& sha256);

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
