#pragma once
// The program's self-update: reads the version file from the web source,
// fetches the signature and the archive of a newer version, streams the
// archive into a private temporary folder while hashing it, checks it against
// the program's own public key and hands it to the updater, which sits next
// to the program. Everything runs in the GUI thread; the transfers come back
// as signals of the download manager. Cancel, or closing the dialog in any
// other way, stops the run: its download ends and nothing is handed over.

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

#include "service/download_manager.h"
#include "service/update_signature.h"

class QHideEvent;
class QIODevice;
class Ui_UpgradeDialog;

class UpgradeDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultArchiveSizeLimit = updatesig::kArchiveSizeLimit;
    static constexpr qint64 kSignatureSizeLimit = 4096;
    static constexpr qint64 kVersionFileSizeLimit = 4096;

    explicit UpgradeDialog(QWidget* parent = nullptr);
    ~UpgradeDialog() override;

    // Shows the dialog modally and starts the version step; returns at once.
    void execute();

    // Removes a folder with all its content; a symbolic link is never followed.
    void deleteDir(QString path);

    // Archives larger than this are refused as too large without being stored.
    void setArchiveSizeLimit(qint64 bytes) { m_archiveSizeLimit = bytes; }

    Ui_UpgradeDialog* form() const { return ui; }
    DownloadManager* downloadManager() { return m_manager.get(); }

    // The text of the box shown when an archive is not genuine.
    static QString integrityFailureText();
    // The text of the box shown when an archive is larger than `limit` bytes.
    static QString tooLargeText(qint64 limit);

signals:
    void restartRequired();

public slots:
    void downloadResultsVersion(QByteArray data);
    void downloadResultsUpdate(QByteArray data);
    void downloadProgress(int percent);
    void downloadError(int code, QString text);

protected:
    // The key whose signatures are accepted: the one built into the program.
    // Tests override it with a throwaway key of their own.
    virtual QByteArray trustedPublicKey() const;

    // However the dialog is closed, the run ends with it.
    void hideEvent(QHideEvent* event) override;

private:
    enum class Step { None, Version, Signature, Archive };
    class StoredArchive;

    void downloadVersion();
    void checkVersion(const QStringList& fields);
    void downloadSignature();
    void downloadUpdate();
    void startDownload(Step step, const QString& url, qint64 sizeLimit, QIODevice* sink = nullptr);
    bool isCurrent() const;
    Step endRoute();
    void stopRun();
    void onResults(const QByteArray& data);
    void onTooLarge(qint64 limit);
    void handOver();
    void failStore(const QString& problem);
    void failIntegrity(const QString& reason);
    QString archiveUrl() const;
    void showStep(const QString& text, int progressMaximum);
    static void processPendingEvents();

    Ui_UpgradeDialog* ui;
    std::unique_ptr<DownloadManager> m_manager;
    // The one download whose outcome the current run waits for.
    Step m_step = Step::None;
    quint64 m_request = 0;
    // Between execute() and the dialog's closing.
    bool m_running = false;
    // The archive file being written, until it is handed over or dropped.
    std::unique_ptr<StoredArchive> m_archive;
    // What the version file offers, and the signature fetched for it.
    QString m_version;
    QString m_archiveName;
    QByteArray m_signature;
    qint64 m_archiveSizeLimit = kDefaultArchiveSizeLimit;
};
