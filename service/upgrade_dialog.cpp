#include "service/upgrade_dialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>

#include "service/update_signature.h"
#include "app/web_source.h"
#include "ui_upgrade_dialog.h"

namespace {

const QString kOwnVersion = QStringLiteral("0.22.0");
const QString kPlatform = QStringLiteral("64");
const QString kArchiveFile = QStringLiteral("updater.zip");
const QString kUpdaterProgram = QStringLiteral("updater");
const QString kUpdaterMutex = QStringLiteral("Kestview_LXAnalyst2_Mutex");
const QString kProgramName = QStringLiteral("vosmikview");
constexpr int kStoredHeaderSize = 4;

struct Version {
    qint64 major = 0, minor = 0, patch = 0;
    qint64 number() const { return major * 65536 + minor * 256 + patch; }
    QString text() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }
};

qint64 decimal(const QString& part)
{
    bool ok = false;
    const qint64 value = part.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// A version of three parts joined by dots; false for any other number of parts.
bool parseVersion(const QString& text, Version* version)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    *version = {decimal(parts[0]), decimal(parts[1]), decimal(parts[2])};
    return true;
}

QString baseUrl()
{
    return QSettings().value(QString::fromLatin1(kWebSourceKey), QString::fromLatin1(kDefaultWebSource)).toString();
}

} // namespace

UpgradeDialog::UpgradeDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui_UpgradeDialog), m_manager(std::make_unique<DownloadManager>())
{
    ui->setupUi(this);
    connect(m_manager.get(), &DownloadManager::error, this, &UpgradeDialog::downloadError);
    connect(m_manager.get(), qOverload<QByteArray>(&DownloadManager::results), this,
            [this](const QByteArray& data) { onResults(data); });
    connect(m_manager.get(), &DownloadManager::progress, this, [this](int percent) {
        if (isCurrent() && m_step == Step::Archive)
            downloadProgress(percent);
    });
    connect(m_manager.get(), &DownloadManager::tooLarge, this, [this](qint64 limit) {
        if (!isCurrent())
            return;
        endRoute();
        failIntegrity(QStringLiteral("the download is larger than %1 bytes").arg(limit));
    });
}

UpgradeDialog::~UpgradeDialog()
{
    delete ui;
}

QString UpgradeDialog::integrityFailureText()
{
    return tr("The update failed its integrity and origin check and was not installed.");
}

QByteArray UpgradeDialog::trustedPublicKey() const
{
    return updatesig::shippedPublicKey();
}

void UpgradeDialog::processPendingEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
}

void UpgradeDialog::showStep(const QString& text, int progressMaximum)
{
    // A maximum of 0 makes the bar a busy indicator.
    ui->label->setText(text);
    ui->progressBar->setRange(0, progressMaximum);
    ui->progressBar->setValue(0);
    processPendingEvents();
}

void UpgradeDialog::execute()
{
    // A new run waits for none of the downloads an earlier run started.
    endRoute();
    setModal(true);
    show();
    processPendingEvents();
    activateWindow();
    setFocus();
    processPendingEvents();
    downloadVersion();
}

void UpgradeDialog::deleteDir(QString path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        qWarning() << "Not removing" << path << ": a symbolic link";
        return;
    }
    if (info.isDir() && !QDir(path).removeRecursively())
        qWarning() << "Cannot remove" << path << "completely";
}

void UpgradeDialog::startDownload(Step step, const QString& url, qint64 sizeLimit)
{
    m_step = step;
    m_request = m_manager->download(QUrl(url), sizeLimit);
}

bool UpgradeDialog::isCurrent() const
{
    return m_step != Step::None && m_manager->activeRequest() == m_request;
}

UpgradeDialog::Step UpgradeDialog::endRoute()
{
    const Step step = m_step;
    m_step = Step::None;
    m_request = 0;
    return step;
}

void UpgradeDialog::onResults(const QByteArray& data)
{
    if (!isCurrent()) {
        qDebug() << "Upgrade: ignoring the result of a download no step waits for";
        return;
    }
    switch (endRoute()) {
    case Step::Version:
        downloadResultsVersion(data);
        break;
    case Step::Signature:
        m_signature = data;
        downloadUpdate();
        break;
    case Step::Archive:
        downloadResultsUpdate(data);
        break;
    case Step::None:
        break;
    }
}

void UpgradeDialog::downloadVersion()
{
    const QString source = baseUrl();
    showStep(tr("Looking for a new version..."), 0);
    startDownload(Step::Version, QStringLiteral("%1/vosmik/update%2/current").arg(source, kPlatform), 0);
}

void UpgradeDialog::downloadResultsVersion(QByteArray data)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    checkVersion(QString::fromLatin1(data).split(whitespace));
}

void UpgradeDialog::checkVersion(const QStringList& fields)
{
    Version offered;
    const bool wellFormed = fields.size() >= 2 && parseVersion(fields[1], &offered);
    Version own;
    parseVersion(kOwnVersion, &own);
    if (wellFormed)
        qDebug().noquote() << "cur: " + own.text() + " ftp: " + offered.text();
    if (wellFormed && offered.number() > own.number() && fields.size() >= 6) {
        m_version = fields[1];
        m_archiveName = fields[5];
        downloadSignature();
        return;
    }
    if (!wellFormed || offered.number() > own.number())
        QMessageBox::critical(this, tr("Error"), tr("Invalid information file"));
    else
        QMessageBox::critical(this, tr("No new software"), tr("No new software version available!"));
    close();
}

QString UpgradeDialog::archiveUrl() const
{
    return QStringLiteral("%1/vosmik/update%2/%3").arg(baseUrl(), kPlatform, m_archiveName);
}

void UpgradeDialog::downloadSignature()
{
    // The signature is published beside the archive; without it nothing else is fetched.
    m_signature.clear();
    startDownload(Step::Signature, archiveUrl() + QStringLiteral(".sig"), kSignatureSizeLimit);
}

void UpgradeDialog::downloadUpdate()
{
    const QString url = archiveUrl();
    showStep(tr("Downloading a new version..."), 100);
    startDownload(Step::Archive, url, m_archiveSizeLimit);
}

void UpgradeDialog::downloadProgress(int percent)
{
    setFocus();
    processPendingEvents();
    ui->progressBar->setValue(percent);
    processPendingEvents();
}

void UpgradeDialog::downloadResultsUpdate(QByteArray data)
{
    showStep(tr("Unpacking files..."), 0);

    // A fresh folder of our own (mode 0700) for every run: nothing under a
    // fixed name in the shared temporary folder is touched.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vosmik_upg-XXXXXX"));
    const QString file = folder.path() + QLatin1Char('/') + kArchiveFile;
    QString problem;
    if (!folder.isValid()) {
        problem = folder.errorString();
    } else if (quint64(data.size()) >= 0xffffffffULL) {
        problem = tr("the archive is too large");
    } else {
        QFile out(file);
        char header[kStoredHeaderSize];
        qToBigEndian(quint32(data.size()), header);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(header, kStoredHeaderSize) != kStoredHeaderSize
            || out.write(data) != data.size() || !out.flush())
            problem = out.errorString();
        out.close();
    }
    if (!problem.isEmpty()) {
        qWarning().noquote() << "Upgrade: cannot store the archive:" << problem;
        QMessageBox::critical(this, tr("Error"), tr("The update could not be stored and was not installed: %1").arg(problem));
        close();
        return;
    }

    // The bytes checked are the bytes the updater gets: the stored file.
    QString reason;
    if (!verifyStoredArchive(file, &reason)) {
        folder.remove();
        failIntegrity(reason);
        return;
    }

    const QString native = QDir::toNativeSeparators(folder.path());
    const QString current = QDir::toNativeSeparators(QDir::currentPath());
    const QStringList arguments = {
        QStringLiteral("@%1@").arg(kUpdaterMutex),
        QStringLiteral("@%1%2@").arg(native, QDir::toNativeSeparators(QStringLiteral("/update"))),
        QStringLiteral("@%1@").arg(current),
        QStringLiteral("@%1@").arg(current),
        QStringLiteral("@%1@").arg(kProgramName),
    };
    QProcess updater;
    updater.setProgram(QCoreApplication::applicationDirPath() + QLatin1Char('/') + kUpdaterProgram);
    updater.setArguments(arguments);
    if (updater.startDetached()) {
        folder.setAutoRemove(false);  // the updater reads it from now on
        emit restartRequired();
    } else {
        qWarning().noquote() << "Upgrade: cannot start" << updater.program();
        folder.remove();
        QMessageBox::warning(this, tr("Error"), tr("Cannot upgrade!\nRun in administration mode?"));
    }
    close();
}

bool UpgradeDialog::verifyStoredArchive(const QString& file, QString* reason) const
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = in.errorString();
        return false;
    }
    const QByteArray stored = in.readAll();
    if (stored.size() < kStoredHeaderSize
        || qFromBigEndian<quint32>(stored.constData()) != quint64(stored.size() - kStoredHeaderSize)) {
        *reason = QStringLiteral("the stored archive is damaged");
        return false;
    }
    const QByteArray archive = stored.mid(kStoredHeaderSize);
    const QByteArray message = updatesig::signedMessage(kPlatform, m_version, m_archiveName, archive);
    if (!updatesig::verify(trustedPublicKey(), message, m_signature)) {
        *reason = QStringLiteral("no valid signature for %1 version %2").arg(m_archiveName, m_version);
        return false;
    }
    return true;
}

void UpgradeDialog::failIntegrity(const QString& reason)
{
    qWarning().noquote() << "Upgrade refused:" << reason;
    QMessageBox::critical(this, tr("Error"), integrityFailureText());
    close();
}

void UpgradeDialog::downloadError(int code, QString text)
{
    // An error of a download that no step of this run waits for is an old
    // run's; it is not this run's business.
    if (sender() == m_manager.get() && !isCurrent()) {
        qDebug() << "Upgrade: ignoring the failure of a download no step waits for:" << code << text;
        return;
    }
    if (endRoute() == Step::Signature) {
        failIntegrity(QStringLiteral("the signature could not be fetched: %1 - %2").arg(code).arg(text));
        return;
    }
    if (code == 203)  // QNetworkReply::ContentNotFoundError
        QMessageBox::critical(nullptr, tr("Error"),
                              tr("Could not download information from server!\n Check 'web source' in Preferences."));
    else
        QMessageBox::critical(nullptr, tr("Error"), QStringLiteral("%1 - %2").arg(code).arg(text));
    close();
}
