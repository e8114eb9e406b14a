#pragma once
// What the self-update tests and benchmark share: a throwaway signing key,
// signatures made with it, and a dialog that trusts it in place of the key
// built into the program.

#include <QByteArray>
#include <QString>

#include "service/update_signature.h"
#include "service/upgrade_dialog.h"

namespace vvtest {

// An Ed25519 private key in PEM form, new at every call.
QByteArray throwawayKey();
// One throwaway key for the whole test run: the key TrustingUpgradeDialog trusts.
const QByteArray& trustedKey();

QByteArray signArchive(const QString& version, const QString& name, const QByteArray& archive,
                       const QByteArray& pem = trustedKey(), const QString& platform = QStringLiteral("64"));
// The signature of a generated body (HttpTestServer::generatedBytes) of `size` bytes.
QByteArray signGenerated(const QString& version, const QString& name, qint64 size);

class TrustingUpgradeDialog : public UpgradeDialog {
public:
    QByteArray key = updatesig::publicKeyOf(trustedKey());

protected:
    QByteArray trustedPublicKey() const override { return key; }
};

} // namespace vvtest
