/*
 * Asks for the start depth, length, increment and measuring time of a core and accepts them only
 * when the core fits the borehole. execute() stores the borehole's limits and runs the dialog; the
 * OK slot reads the fields through the getters, checks them against those limits, and either
 * reports an error and stays open or writes the settings and accepts. The caller then reads the
 * values with the same getters, which parse the field text at each call.
 */
#include "measurement/coredialog.h"

#include "ui_coredialog.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QMessageBox>
#include <QSettings>

#include "measurement/dialognumbers.h"

using namespace dialognumbers;

CoreDialog::CoreDialog(QWidget* parent) : QDialog(parent), form(new Ui::CoreDialog)
{
    form->setupUi(this);
    // The validators restrict typing only: setText() does not consult them, and the 2 allowed for
    // length and increment is wider than the 1.5 the OK slot accepts.
    form->editDepthFrom->setValidator(new DecimalValidator(0, 10000, 2, this));
    form->editLength->setValidator(new DecimalValidator(0, 2, 3, this));
    form->editIncrement->setValidator(new DecimalValidator(0, 2, 3, this));
    form->editMeasTime->setValidator(new QIntValidator(kMinMeasTime, kMaxMeasTime, this));
    readSettings();
}

CoreDialog::~CoreDialog() { delete form; }

bool CoreDialog::execute(double depthFrom, double depthTo, double)
{
    // The limits must be set before exec(), because the OK slot compares the core with them while
    // exec() is still running. The third argument is ignored.
    m_boreFrom = depthFrom;
    m_boreTo = depthTo;
    return exec() == QDialog::Accepted;
}

double CoreDialog::getDepthFrom() const { return toDouble(form->editDepthFrom->text()); }
double CoreDialog::getLength() const { return toDouble(form->editLength->text()); }
double CoreDialog::getIncrement() const { return toDouble(form->editIncrement->text()); }
int CoreDialog::getMeasTime() const { return toInt(form->editMeasTime->text()); }
void CoreDialog::setDepthFrom(double value) { form->editDepthFrom->setText(fromDouble(value)); }
void CoreDialog::setLength(double value) { form->editLength->setText(fromDouble(value)); }
void CoreDialog::setIncrement(double value) { form->editIncrement->setText(fromDouble(value)); }
void CoreDialog::setMeasTime(int value) { form->editMeasTime->setText(QString::number(value)); }

void CoreDialog::readSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("CoreDialog"));
    setDepthFrom(settings.value(QStringLiteral("DepthFrom"), QStringLiteral("0")).toDouble());
    setLength(settings.value(QStringLiteral("Length"), QStringLiteral("1")).toDouble());
    setIncrement(settings.value(QStringLiteral("Increment"), QStringLiteral("0.05")).toDouble());
    setMeasTime(settings.value(QStringLiteral("MeasTime"), QStringLiteral("30")).toInt());
    settings.endGroup();
}

// Group and keys must match those in readSettings(), or the next dialog would start from the
// defaults given there.
void CoreDialog::writeSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("CoreDialog"));
    settings.setValue(QStringLiteral("DepthFrom"), getDepthFrom());
    settings.setValue(QStringLiteral("Length"), getLength());
    settings.setValue(QStringLiteral("Increment"), getIncrement());
    settings.setValue(QStringLiteral("MeasTime"), getMeasTime());
    settings.endGroup();
}

void CoreDialog::on_btnOk_clicked()
{
    const double from = getDepthFrom();
    const double length = getLength();
    const double increment = getIncrement();
    const int measTime = getMeasTime();
    // Only the first failed check is reported. In a borehole from 0 to 5 m, a start of 4.5 with
    // length 1 ends at 5.5 and is refused, while length 0.5 ends at 5 and passes.
    QString error;
    // An empty or non-positive increment cannot be measured, nor can an
    // empty or negative length or a measuring time outside what the field
    // allows. Length 0 is a core of a single point.
    if (increment > 1.5 || increment <= 0)
        error = tr("Invalid increment value!");
    else if (length > 1.5 || length < 0)
        error = tr("Invalid length value!");
    else if (m_boreFrom > from || m_boreFrom > from + length || from > m_boreTo || from + length > m_boreTo)
        error = tr("Core depth outside borehole borders!");
    else if (measTime < kMinMeasTime || measTime > kMaxMeasTime)
        error = tr("Invalid measurement time!");
    if (!error.isEmpty()) {
        QMessageBox::critical(this, tr("Error"), error, QMessageBox::Ok);
        return;
    }
    writeSettings();
    accept();
}

void CoreDialog::on_btnCancel_clicked() { reject(); }
