#include "service/upgrade_dialog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHideEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>

#include "analysis/temporary_folder.h"
#include "app/version.h"
#include "service/update_signature.h"
#include "app/web_source.h"
#include "service/write_all.h"
#include "ui_upgrade_dialog.h"

namespace {

// The versions compared and the downloads of an earlier run that are let go. Off unless
// QT_LOGGING_RULES turns "vosmikview.update.debug" on.
Q_LOGGING_CATEGORY(lcUpdate, "vosmikview.update", QtInfoMsg)

const QString kPlatform = QString::fromLatin1(updatesig::kPlatform);
const QString kArchiveFile = QStringLiteral("updater.zip");
const QString kUpdaterProgram = QStringLiteral("updater");
const QString kUpdaterMutex = QStringLiteral("Kestview_LXAnalyst2_Mutex");
const QString kProgramName = QStringLiteral("vosmikview");
constexpr int kStoredHeaderSize = 4;

QString baseUrl()
{
    return QSettings().value(QString::fromLatin1(kWebSourceKey), QString::fromLatin1(kDefaultWebSource)).toString();
}

} // namespace

// "updater.zip" in a fresh folder of our own (mode 0700) under the temporary
// folder: a 32-bit big-endian byte count, then the archive's bytes, which are
// hashed on their way to the file. The folder goes with the object unless it
// is kept for the updater.
class UpgradeDialog::StoredArchive : public QIODevice {
public:
    bool create(QString* problem)
    {
        m_folder = newTemporaryFolder(QStringLiteral("vosmik_upg"), problem);
        if (!m_folder)
            return false;
        m_file.setFileName(m_folder->path() + QLatin1Char('/') + kArchiveFile);
        const char header[kStoredHeaderSize] = {};
        // Unbuffered: a write that fails (a full disk) fails at once, with its reason.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)
            || !writeAll(m_file, header, kStoredHeaderSize)) {
            *problem = m_file.errorString();
            return false;
        }
        return open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    QString folder() const { return m_folder->path(); }

    // Writes the byte count and closes the file.
    bool finish(QString* problem)
    {
        char header[kStoredHeaderSize];
        qToBigEndian(quint32(m_count), header);
        if (!m_file.seek(0) || !writeAll(m_file, header, kStoredHeaderSize)) {
            *problem = m_file.errorString();
            return false;
        }
        m_file.close();
        close();
        return true;
    }

    QByteArray digest() { return m_hash.result(); }
    void keep() { m_folder->setAutoRemove(false); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_count + size > qint64(0xffffffffLL)) {
            setErrorString(UpgradeDialog::tr("the archive is too large"));
            return -1;
        }
        if (!writeAll(m_file, data, size)) {
            setErrorString(m_file.errorString());
            return -1;
        }
        m_hash.add(data, size);
        m_count += size;
        return size;
    }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QFile m_file;
    updatesig::Sha256 m_hash;
    qint64 m_count = 0;
};

UpgradeDialog::UpgradeDialog(QWidget* parent)
    : QDialog(parent), ui(new Ui_UpgradeDialog), m_manager(std::make_unique<DownloadManager>())
{
    ui->setupUi(this);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_manager.get(), &DownloadManager::error, this, &UpgradeDialog::downloadError);
    connect(m_manager.get(), qOverload<QByteArray>(&DownloadManager::results), this,
            [this](const QByteArray& data) { onResults(data); });
    connect(m_manager.get(), &DownloadManager::progress, this, [this](int percent) {
        if (isCurrent() && m_step == Step::Archive)
            downloadProgress(percent);
    });
    connect(m_manager.get(), &DownloadManager::tooLarge, this, [this](qint64 limit) { onTooLarge(limit); });
    connect(m_manager.get(), &DownloadManager::written, this, [this] {
        if (isCurrent() && endRoute() == Step::Archive)
            handOver();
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

QString UpgradeDialog::tooLargeText(qint64 limit)
{
    return tr("The update is larger than %1 bytes, more than the program downloads, and was not installed.")
        .arg(limit);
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
    stopRun();
    m_running = true;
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

void UpgradeDialog::hideEvent(QHideEvent* event)
{
    // A minimised window goes on; a closed one stops.
    if (!event->spontaneous())
        stopRun();
    QDialog::hideEvent(event);
}

void UpgradeDialog::stopRun()
{
    m_running = false;
    if (m_step != Step::None)
        m_manager->cancel(m_request);  // it reports nothing more
    endRoute();
    m_archive.reset();  // with its folder
}

void UpgradeDialog::startDownload(Step step, const QString& url, qint64 sizeLimit, QIODevice* sink)
{
    m_step = step;
    // The version file and the signature are small: they come whole in a
    // given time. The archive may be large: it must keep coming at a pace.
    const auto pace = step == Step::Archive ? DownloadManager::Pace::MinimumRate : DownloadManager::Pace::WholeWithin;
    m_request = m_manager->download(QUrl(url), sizeLimit, sink, pace);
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
        qCDebug(lcUpdate) << "Upgrade: ignoring the result of a download no step waits for";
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
    case Step::Archive:  // streamed: it ends with written()
    case Step::None:
        break;
    }
}

void UpgradeDialog::onTooLarge(qint64 limit)
{
    if (!isCurrent())
        return;
    const Step step = endRoute();
    m_archive.reset();
    switch (step) {
    case Step::Archive:
        qWarning().noquote() << "Upgrade: the archive is larger than" << limit << "bytes";
        QMessageBox::critical(this, tr("Error"), tooLargeText(limit));
        break;
    case Step::Version:
        qWarning().noquote() << "Upgrade: the version file is larger than" << limit << "bytes";
        QMessageBox::critical(this, tr("Error"), tr("Invalid information file"));
        break;
    case Step::Signature:
    case Step::None:
        failIntegrity(QStringLiteral("the signature is larger than %1 bytes").arg(limit));
        return;
    }
    close();
}

void UpgradeDialog::downloadVersion()
{
    const QString source = baseUrl();
    showStep(tr("Looking for a new version..."), 0);
    if (!m_running)
        return;  // closed while the step was being shown
    startDownload(Step::Version, QStringLiteral("%1/vosmik/update%2/current").arg(source, kPlatform),
                  kVersionFileSizeLimit);
}

void UpgradeDialog::downloadResultsVersion(QByteArray data)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    checkVersion(QString::fromLatin1(data).split(whitespace));
}

void UpgradeDialog::checkVersion(const QStringList& fields)
{
    updatesig::Version offered;
    const bool wellFormed = fields.size() >= 2 && updatesig::parseVersion(fields[1], &offered);
    updatesig::Version own;
    updatesig::parseVersion(QString::fromLatin1(kVosmikViewVersion), &own);
    if (wellFormed)
        qCDebug(lcUpdate).noquote() << "cur: " + own.text() + " ftp: " + offered.text();
    // The archive is fetched from the update folder by its plain file name only.
    if (wellFormed && offered.number() > own.number() && fields.size() >= 6 && updatesig::isArchiveName(fields[5])) {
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
    if (!m_running)
        return;
    startDownload(Step::Signature, archiveUrl() + QStringLiteral(".sig"), kSignatureSizeLimit);
}

void UpgradeDialog::downloadUpdate()
{
    const QString url = archiveUrl();
    showStep(tr("Downloading a new version..."), 100);
    if (!m_running)
        return;
    // The archive goes straight into its file: it is never held in memory.
    auto archive = std::make_unique<StoredArchive>();
    QString problem;
    if (!archive->create(&problem)) {
        failStore(problem);
        return;
    }
    m_archive = std::move(archive);
    startDownload(Step::Archive, url, m_archiveSizeLimit, m_archive.get());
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
    // An archive that arrives whole is stored like a streamed one.
    auto archive = std::make_unique<StoredArchive>();
    QString problem;
    if (!archive->create(&problem) || archive->write(data) != data.size()) {
        failStore(problem.isEmpty() ? archive->errorString() : problem);
        return;
    }
    m_archive = std::move(archive);
    handOver();
}

void UpgradeDialog::handOver()
{
    showStep(tr("Unpacking files..."), 0);
    if (!m_archive)
        return;  // the dialog was closed meanwhile: the archive is gone with it
    std::unique_ptr<StoredArchive> archive = std::move(m_archive);
    QString problem;
    if (!archive->finish(&problem)) {
        failStore(problem);
        return;
    }
    // The bytes checked are the bytes that went into the stored file.
    const QByteArray message = updatesig::signedMessageForDigest(kPlatform, m_version, m_archiveName, archive->digest());
    if (!updatesig::verify(trustedPublicKey(), message, m_signature)) {
        archive.reset();  // nothing of it stays
        failIntegrity(QStringLiteral("no valid signature for %1 version %2").arg(m_archiveName, m_version));
        return;
    }

    const QString native = QDir::toNativeSeparators(archive->folder());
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
        archive->keep();  // the updater reads it from now on
        emit restartRequired();
    } else {
        qWarning().noquote() << "Upgrade: cannot start" << updater.program();
        QMessageBox::warning(this, tr("Error"), tr("Cannot upgrade!\nRun in administration mode?"));
    }
    close();
}

void UpgradeDialog::failStore(const QString& problem)
{
    m_archive.reset();
    qWarning().noquote() << "Upgrade: cannot store the archive:" << problem;
    QMessageBox::critical(this, tr("Error"), tr("The update could not be stored and was not installed: %1").arg(problem));
    close();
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
        qCDebug(lcUpdate) << "Upgrade: ignoring the failure of a download no step waits for:" << code << text;
        return;
    }
    m_archive.reset();
    // No signature published is a failure of origin; any other failure is the transfer's.
    if (endRoute() == Step::Signature && code == 203) {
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
