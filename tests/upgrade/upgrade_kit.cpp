/*
 * Makes throwaway Ed25519 keys and signs update archives with them through updatesig. signArchive
 * takes the archive's bytes whole, while signGenerated hashes a generated body in 1 MiB pieces and
 * signs the digest, so a large body needs one piece in memory at a time.
 */
#include "tests/upgrade/upgrade_kit.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "tests/upgrade/http_test_server.h"

namespace vvtest {

QByteArray throwawayKey()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    // A failed step leaves the result empty, which the upgrade tests assert against in SetUp.
    if (key && bio && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // This copies the bytes, which belong to the BIO and go when it is freed below.
        pem = QByteArray(data, int(size));
    }
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

const QByteArray& trustedKey()
{
    static const QByteArray pem = throwawayKey();
    return pem;
}

QByteArray signArchive(const QString& version, const QString& name, const QByteArray& archive, const QByteArray& pem,
                       const QString& platform)
{
    return updatesig::sign(pem, updatesig::signedMessage(platform, version, name, archive));
}

QByteArray signGenerated(const QString& version, const QString& name, qint64 size)
{
    updatesig::Sha256 hash;
    constexpr qint64 kPiece = 1 << 20;
    for (qint64 at = 0; at < size; at += kPiece)
        hash.add(HttpTestServer::generatedBytes(at, qMin(kPiece, size - at)));
    return updatesig::sign(trustedKey(), updatesig::signedMessageForDigest(QStringLiteral("64"), version, name, hash.result()));
}

} // namespace vvtest
