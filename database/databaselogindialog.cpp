/*
 * Login dialog that translates the administrator's account name both ways: setUsername() turns
 * known aliases into the displayed name, and username() turns the field's text back into the
 * engine's name. Other names pass through unchanged.
 */
#include "database/databaselogindialog.h"

#include <QShowEvent>

#include "ui_databaselogindialog.h"

namespace {

bool isAdministratorAlias(const QString& name, const char* const* aliases)
{
    // The list must end in nullptr, the loop's only stop besides a match.
    for (const char* const* a = aliases; *a; ++a)
        if (name.compare(QLatin1String(*a), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const char* const kShownAsAdministrator[] = {"SYSDBA", "Admin", "Root", nullptr};
// Case is ignored, so "root" yields "SYSDBA"; "SYSDBA" itself needs no entry because username()
// returns unlisted text as it is.
const char* const kMeansAdministrator[] = {"Administrator", "Admin", "Root", nullptr};

} // namespace

DatabaseLoginDialog::DatabaseLoginDialog(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui_DatabaseLoginDialog)
{
    ui->setupUi(this);
}

DatabaseLoginDialog::~DatabaseLoginDialog()
{
    delete ui;
}

void DatabaseLoginDialog::on_btn_ok_clicked()
{
    accept();
}

void DatabaseLoginDialog::on_btn_cancel_clicked()
{
    reject();
}

void DatabaseLoginDialog::setUsername(const QString& name)
{
    if (isAdministratorAlias(name, kShownAsAdministrator))
        ui->edit_username->setText(QStringLiteral("Administrator"));
    else
        ui->edit_username->setText(name);
}

QString DatabaseLoginDialog::username() const
{
    const QString text = ui->edit_username->text();
    if (isAdministratorAlias(text, kMeansAdministrator))
        return QStringLiteral("SYSDBA");
    return text;
}

void DatabaseLoginDialog::setPassword(const QString& password)
{
    ui->edit_password->setText(password);
}

QString DatabaseLoginDialog::password() const
{
    return ui->edit_password->text();
}

void DatabaseLoginDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs at each show event, so a password set before the dialog appears is gone, while the user
    // name stays.
    ui->edit_password->clear();
    ui->edit_password->setFocus(Qt::OtherFocusReason);
}
