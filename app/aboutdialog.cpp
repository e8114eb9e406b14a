/*
 * Fills the about box in two stages. Version and build date cannot change while the program runs,
 * so the constructor sets them; database and library details are read again at every showing,
 * since the database may be set or connected later. The upgrade action comes from a maker shared
 * by the whole process: the constructor calls it and the button slot runs what it returned.
 */
#include "app/aboutdialog.h"

#include <QDateTime>
#include <QLocale>

#include <cstring>

#include "app/version.h"
#include "database/database.h"
#include "device/comm.h"
#include "ui_aboutdialog.h"

namespace {

AboutDialog::UpgradeMaker& upgradeMaker()
{
    static AboutDialog::UpgradeMaker maker;
    return maker;
}

} // namespace

void AboutDialog::setUpgradeMaker(UpgradeMaker maker)
{
    upgradeMaker() = std::move(maker);
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui(new Ui_AboutDialog)
{
    ui->setupUi(this);
    // Runs after setupUi so that the maker finds finished widgets through form(). Without a maker
    // upgrade_ stays empty and the slot does nothing.
    if (upgradeMaker())
        upgrade_ = upgradeMaker()(*this);
    ui->version_text->setText(versionText());
    ui->version_text->setCursorPosition(0);
    ui->date_text->setText(buildDateTime().toString(Qt::TextDate));
    ui->date_text->setCursorPosition(0);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}

QString AboutDialog::versionText()
{
    return QStringLiteral("%1 %2-bit").arg(QString::fromLatin1(kVosmikViewVersion)).arg(QT_POINTER_SIZE * 8);
}

QDateTime AboutDialog::buildDateTime()
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The compiler pads a one-digit day with a space ("Jan  5 2025"); simplified() reduces that to
    // one space to match the format. The locale is fixed because __DATE__ has English month names
    // whatever the user's language.
    const QDate date = english.toDate(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
    const QTime time = QTime::fromString(QString::fromLatin1(__TIME__), QStringLiteral("hh:mm:ss"));
    return QDateTime(date, time);
}

void AboutDialog::setDB(QSharedPointer<Database> db)
{
    db_ = std::move(db);
}

void AboutDialog::on_btn_upgrade_clicked()
{
    if (upgrade_)
        upgrade_();
}

void AboutDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const bool connected = db_ && db_->isConnected();
    ui->db_name_text->setText(connected ? db_->databaseName() : QStringLiteral("N/A"));
    char version[32] = {};
    comm_get_version(version, sizeof version);
    ui->editLibCommVer->setText(QString::fromLatin1(version, int(strnlen(version, sizeof version))));
    ui->editQTVer->setText(QStringLiteral("%1").arg(QString::fromLatin1(qVersion())));
    ui->db_server_text->setText(db_ ? db_->getServerVersion() : tr("N/A"));
}
