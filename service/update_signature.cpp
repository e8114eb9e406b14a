/*
 * Builds the byte message that stands for an update archive, then signs it or checks a signature
 * over it with OpenSSL's Ed25519 calls. Signer and verifier must put together the same bytes, so
 * both signedMessage() and signedMessageForDigest() end in one layout: the domain, then the
 * length-prefixed fields. A failed hash travels as an empty digest, which becomes an empty
 * message, which verify() refuses. The functions share no state except OpenSSL's per-thread error
 * queue, which the failure paths empty after use.
 */
#include "service/update_signature.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace updatesig {
namespace {

// Public half of the release signing key. Its private half never leaves the
// release machine.
constexpr unsigned char kShippedKey[kPublicKeySize] = {
    0x32, 0xa4, 0xed, 0x43, 0x0a, 0x2e, 0x1d, 0xf9, 0x07, 0x6a, 0x34, 0xdb, 0x7b, 0x22, 0x23, 0xae,
    0x98, 0x0a, 0x33, 0x84, 0x0c, 0x3b, 0xde, 0x6b, 0xcc, 0xc8, 0xb4, 0x64, 0x6b, 0xe9, 0x6c, 0x73,
};

// Opens every message, so changing a single character makes all signatures made before fail to
// verify.
constexpr char kDomain[] = "VosmikView update archive signature v1";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The length goes first as four big-endian bytes, whatever the machine's byte order: "64" becomes
// 00 00 00 02 36 34.
void appendField(QByteArray& out, const QByteArray& field)
{
    char length[4];
    qToBigEndian(quint32(field.size()), length);
    out.append(length, 4);
    out.append(field);
}

// Reports the oldest queued error, usually the root cause, and drops the rest so that a later
// failure does not report them as its own. With an empty queue the text is `what` alone.
QString opensslError(const char* what)
{
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return code ? QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLatin1(text))
                : QString::fromLatin1(what);
}

Pkey readPrivateKey(const QByteArray& pem, QString* error)
{
    // The BIO reads straight from the bytes of `pem` without copying them, so `pem` must outlive
    // it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        if (error)
            *error = opensslError("cannot read the private key");
        return {};
    }
    // PEM can carry other key types, such as RSA; they load without error and are turned away
    // here.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        if (error)
            *error = QStringLiteral("the private key is not an Ed25519 key");
        return {};
    }
    return key;
}

} // namespace

bool parseVersion(const QString& text, Version* version)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    // Empty parts survive the split, so "1..3" still has three and reads as 1.0.3; a number too
    // large for qint64 also counts as 0.
    const auto decimal = [](const QString& part) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok, 10);
        return ok ? value : 0;
    };
    *version = {decimal(parts[0]), decimal(parts[1]), decimal(parts[2])};
    return true;
}

// Nine digits at most keep each part within 999999999, so parseVersion() reads it exactly and
// Version::number() cannot overflow.
bool isReleaseVersion(const QString& text)
{
    // Anchored on the whole text: "$" alone would also let a final newline through.
    static const QRegularExpression release(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}\\.[0-9]{1,9}\\.[0-9]{1,9}")));
    return release.match(text).hasMatch();
}

bool isArchiveName(const QString& name)
{
    if (name.isEmpty() || name.size() > 255 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // The range leaves out the space (0x20), control characters and everything beyond ASCII.
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x21 || u > 0x7e || u == '/' || u == '\\' || u == '?' || u == '#' || u == '%')
            return false;
    }
    return true;
}

struct Sha256::Context {
    // `ctx` must stay declared before `ok`, whose initializer uses it.
    MdCtx ctx{EVP_MD_CTX_new()};
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

// A failure is remembered in `ok` and shows only as an empty result(); bytes added after that, or
// after result(), are ignored.
void Sha256::add(const char* data, qint64 size)
{
    if (m_context->ok && size > 0)
        m_context->ok = EVP_DigestUpdate(m_context->ctx.get(), data, size_t(size)) == 1;
}

QByteArray Sha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_context->ok || EVP_DigestFinal_ex(m_context->ctx.get(), digest, &size) != 1) {
        m_context->ok = false;
        return {};
    }
    m_context->ok = false;  // finished: nothing more can be added
    return QByteArray(reinterpret_cast<const char*>(digest), int(size));
}

QByteArray signedMessage(const QString& platform, const QString& version, const QString& archiveName,
                         const QByteArray& archive)
{
    Sha256 hash;
    hash.add(archive);
    return signedMessageForDigest(platform, version, archiveName, hash.result());
}

QByteArray signedMessageForDigest(const QString& platform, const QString& version, const QString& archiveName,
                                  const QByteArray& sha256)
{
    // An empty digest from a failed Sha256 stops here instead of being signed as a field.
    if (sha256.size() != 32)
        return {};
    QByteArray message(kDomain, sizeof kDomain);  // with its terminating zero
    appendField(message, platform.toUtf8());
    appendField(message, version.toUtf8());
    appendField(message, archiveName.toUtf8());
    appendField(message, sha256);
    return message;
}

bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize || message.isEmpty())
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                         size_t(publicKey.size())));
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null digest type, and needs the whole message in
    // one call.
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1
                    && EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                        size_t(signature.size()),
                                        reinterpret_cast<const unsigned char*>(message.constData()),
                                        size_t(message.size()))
                           == 1;
    // A refused signature can leave errors queued, which opensslError() would otherwise report for
    // a later, unrelated call.
    ERR_clear_error();
    return ok;
}

QByteArray sign(const QByteArray& privateKeyPem, const QByteArray& message, QString* error)
{
    Pkey key = readPrivateKey(privateKeyPem, error);
    if (!key)
        return {};
    MdCtx ctx(EVP_MD_CTX_new());
    QByteArray signature(kSignatureSize, '\0');
    // Passed in as the room in the buffer and returned as the bytes written, so it is compared
    // again after the call.
    size_t size = size_t(signature.size());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()))
               != 1
        || size != size_t(kSignatureSize)) {
        if (error)
            *error = opensslError("cannot sign");
        return {};
    }
    return signature;
}

QByteArray publicKeyOf(const QByteArray& privateKeyPem, QString* error)
{
    Pkey key = readPrivateKey(privateKeyPem, error);
    if (!key)
        return {};
    QByteArray raw(kPublicKeySize, '\0');
    size_t size = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1
        || size != size_t(kPublicKeySize)) {
        if (error)
            *error = opensslError("cannot read the public key");
        return {};
    }
    return raw;
}

// Returns a copy of the constant's bytes, which the caller may change freely.
QByteArray shippedPublicKey()
{
    return QByteArray(reinterpret_cast<const char*>(kShippedKey), kPublicKeySize);
}

} // namespace updatesig
