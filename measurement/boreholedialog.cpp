/*
 * Asks for the name and depth range of a new borehole and hands them out once they pass the
 * checks. The constructor sets the validators and fills the fields from the last accepted values;
 * the caller runs execute and, when it returns true, reads the getters, which parse the field
 * texts afresh on each call. Ok is the step that checks the values, stores them for next time and
 * closes the dialog as accepted.
 */
#include "measurement/boreholedialog.h"

#include "ui_boreholedialog.h"

#include <QDoubleValidator>
#include <QMessageBox>
#include <QSettings>

#include "analysis/result_files.h"
#include "database/dbsql.h"
#include "measurement/dialognumbers.h"

using namespace dialognumbers;

BoreholeDialog::BoreholeDialog(QWidget* parent) : QDialog(parent), form(new Ui::BoreholeDialog)
{
    form->setupUi(this);
    form->editDepthFrom->setValidator(new DecimalValidator(0, 10000, 2, this));
    form->editDepthTo->setValidator(new DecimalValidator(0, 10000, 2, this));
    form->editName->setValidator(new Utf8LengthValidator(DbSql::kBoreholeNameBytes, this));
    // Setting a field's text from code does not pass its validator, so remembered values are
    // checked only when Ok is pressed.
    readSettings();
}

// The form object only holds pointers; the widgets are children of the dialog and go with it.
BoreholeDialog::~BoreholeDialog() { delete form; }

bool BoreholeDialog::execute() { return exec() == QDialog::Accepted; }

QString BoreholeDialog::getName() const { return form->editName->text(); }
void BoreholeDialog::setName(const QString& name) { form->editName->setText(name); }
double BoreholeDialog::getDepthFrom() const { return toDouble(form->editDepthFrom->text()); }
double BoreholeDialog::getDepthTo() const { return toDouble(form->editDepthTo->text()); }
void BoreholeDialog::setDepthFrom(double value) { form->editDepthFrom->setText(fromDouble(value)); }
void BoreholeDialog::setDepthTo(double value) { form->editDepthTo->setText(fromDouble(value)); }

void BoreholeDialog::readSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("BoreholeDialog"));
    form->editName->setText(settings.value(QStringLiteral("Name"), QString()).toString());
    // A depth never stored reads as an empty string, which converts to 0. The first run therefore
    // shows 0 as the start, while the end field, filled only for values above 0, keeps what the
    // form gave it.
    const double from = settings.value(QStringLiteral("DepthFrom"), QString()).toDouble();
    const double to = settings.value(QStringLiteral("DepthTo"), QString()).toDouble();
    settings.endGroup();
    if (from >= 0)
        setDepthFrom(from);
    if (to > 0)
        setDepthTo(to);
}

void BoreholeDialog::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("BoreholeDialog"));
    settings.setValue(QStringLiteral("Name"), getName());
    settings.setValue(QStringLiteral("DepthFrom"), getDepthFrom());
    settings.setValue(QStringLiteral("DepthTo"), getDepthTo());
    settings.endGroup();
}

// The checks run in order and the first one that fails gives the message. The end must lie at
// least 1 below the start: 10 to 11 passes, 10 to 10.5 is refused, and so is 20 to 10, whose
// difference is -10.
void BoreholeDialog::on_btnOk_clicked()
{
    const double from = getDepthFrom();
    const double to = getDepthTo();
    QString error;
    if (getName().isEmpty())
        error = tr("Borehole ID cannot be empty!");
    else if (ResultFiles::oneLine(getName()) != getName())
        error = tr("Borehole ID cannot hold line breaks or other control characters!");
    else if (from < 0)
        error = tr("From depth has invalid value!");
    else if (to < 0)
        error = tr("To depth has invalid value!");
    else if (to - from < 1)
        error = tr("Nonsensual depth values!");
    // After an error the dialog stays open with the entries as typed, and nothing is stored.
    if (!error.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), error, QMessageBox::Ok);
        return;
    }
    writeSettings();
    accept();
}

void BoreholeDialog::on_btnCancel_clicked() { reject(); }
