// The maintenance page's two status tables: the current segment, and the
// main board with the two stepper drivers.

#include "service/maintenancewidget.h"
#include "ui_maintenancewidget.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidget>

#include "protocols/field_text.h"
#include "protocols/z71_protocol.h"

namespace {

constexpr int kColumnWidth = 200;
// The height given to the version rows. prepareTable lowers the header's minimum section size to
// it, because Qt enlarges a section that is set below that minimum.
constexpr int kShortRow = 13;

// How a segment status value is shown.
enum class Show { Version, Serial, Temperature, Thousandths, ZeroCorrection };

// One table row: `show` picks the format in dspValue, `value` fetches the number from the status
// record. `value` is null for Version and Serial, so dspValue must not call it for these two.
struct DspRow {
    const char* caption;
    Show show;
    float (*value)(const Z71_status_dsp&);
};

// A lambda without captures converts to the plain function pointer that DspRow holds, so the
// expression can reach the record only through `s`.
#define VALUE(expr) [](const Z71_status_dsp& s) -> float { return expr; }
// The order here is the order on screen. Version has to stay first, because the click handler
// gives row 0 the short height.
const DspRow kDspRows[] = {
    {QT_TRANSLATE_NOOP("MaintenanceWidget", "Version"), Show::Version, nullptr},
    {QT_TRANSLATE_NOOP("MaintenanceWidget", "Serial"), Show::Serial, nullptr},
    {"Temperature1", Show::Temperature, VALUE(s.temperature[0])},
    {"Temperature2", Show::Temperature, VALUE(s.temperature[1])},
    {"Temperature3", Show::Temperature, VALUE(s.temperature[2])},
    {"Corr HV1", Show::Thousandths, VALUE(s.hvCorrection[0])},
    {"Corr HV2", Show::Thousandths, VALUE(s.hvCorrection[1])},
    {"Corr HV3", Show::Thousandths, VALUE(s.hvCorrection[2])},
    {"Corr Zero Temp1", Show::ZeroCorrection, VALUE(s.zeroTempCorrection[0])},
    {"Corr Zero Temp2", Show::ZeroCorrection, VALUE(s.zeroTempCorrection[1])},
    {"Corr Zero Temp3", Show::ZeroCorrection, VALUE(s.zeroTempCorrection[2])},
    {"HV Main", Show::Thousandths, VALUE(s.hvMain)},
    {"HV Det1", Show::Thousandths, VALUE(s.hv[0])},
    {"HV Det2", Show::Thousandths, VALUE(s.hv[1])},
    {"HV Det3", Show::Thousandths, VALUE(s.hv[2])},
    {"V3.3", Show::Thousandths, VALUE(s.supply[0])},
    {"V1.8", Show::Thousandths, VALUE(s.supply[1])},
    {"V2.5", Show::Thousandths, VALUE(s.supply[2])},
    {"V1.05", Show::Thousandths, VALUE(s.supply[3])},
    {"V5.4", Show::Thousandths, VALUE(s.supply[4])},
    {"V9.5", Show::Thousandths, VALUE(s.supply[5])},
};
#undef VALUE

QString fixed(double v, int decimals)
{
    return QStringLiteral("%1").arg(v, 0, 'f', decimals);
}

// The version is passed in because it comes from a separate request, not from the status record.
// Thousandths are divided by 1000 and shown with two decimals: 3300 becomes "3.30".
QString dspValue(const DspRow& row, const Z71_status_dsp& status, const QString& version)
{
    switch (row.show) {
    case Show::Version:
        return version;
    case Show::Serial:
        return fieldText(status.serial, sizeof status.serial);
    case Show::Temperature: {
        const float v = row.value(status);
        return v == kZ71NoTemperature ? MaintenanceWidget::tr("Error") : fixed(v, 1);
    }
    case Show::Thousandths:
        return fixed(double(row.value(status)) / 1000.0, 2);
    case Show::ZeroCorrection: {
        const float v = row.value(status);
        // The marker is compared before scaling, since a value divided by 1000 would no longer
        // equal it. The same marker that reads as an error for a temperature means "not set" for a
        // correction.
        return v == kZ71NoTemperature ? MaintenanceWidget::tr("Not set") : fixed(double(v) / 1000.0, 2);
    }
    }
    return QString();
}

void prepareTable(QTableWidget* table, int rows)
{
    table->setRowCount(rows);
    table->setColumnCount(2);
    table->setColumnWidth(0, kColumnWidth);
    table->setColumnWidth(1, kColumnWidth);
    // Short rows must not be held up by the style's minimum row height.
    QHeaderView* rowsHeader = table->verticalHeader();
    // Taking the smaller of the two can only lower the minimum, so preparing the table again on a
    // later click changes nothing.
    rowsHeader->setMinimumSectionSize(std::min(rowsHeader->minimumSectionSize(), kShortRow));
}

void readStatusFailed(QWidget* parent)
{
    QMessageBox::critical(parent, MaintenanceWidget::tr("Error"), MaintenanceWidget::tr("Error reading status!"));
}

} // namespace

// The table takes ownership of the new items and deletes the ones they replace, so repeated
// refreshes need no clean-up.
void MaintenanceWidget::setTableRow(QTableWidget* table, int row, const QString& caption, const QString& value)
{
    table->setItem(row, 0, new QTableWidgetItem(caption));
    table->setItem(row, 1, new QTableWidgetItem(value));
}

void MaintenanceWidget::on_btnGetStatusDSP_clicked()
{
    // With no segment listed this addresses node 15, which nobody answers.
    const int node = z71DspNode(m_current);
    Z71_status_dsp status{};
    // On failure the table is left as it was; the version is requested only after the status has
    // been read.
    if (!m_logger || !m_logger->getStatusDSP(node, status)) {
        readStatusFailed(this);
        return;
    }
    const QString version = m_logger->getFWVersion(node);
    QTableWidget* table = ui->tableDSPStatus;
    const int rows = int(std::size(kDspRows));
    prepareTable(table, rows);
    for (int r = 0; r < rows; ++r)
        setTableRow(table, r, tr(kDspRows[r].caption), dspValue(kDspRows[r], status, version));
    table->setRowHeight(0, kShortRow);
}

void MaintenanceWidget::on_btnGetStatusMB_clicked()
{
    Z71_status_mb status{};
    if (!m_logger || !m_logger->getStatusMB(status)) {
        readStatusFailed(this);
        return;
    }
    QTableWidget* table = ui->tableMBStatus;
    // The serial text runs from its field to the end of the record at most.
    const char* serial = status.serial;
    const size_t serialRoom = sizeof status - offsetof(Z71_status_mb, serial);
    const QString version = m_logger->getFWVersion(kZ71NodeMain);
    // Two rows for the main board and two for each of the two drivers. Another driver would need
    // more rows here and another entry in the height list at the end.
    prepareTable(table, 6);
    setTableRow(table, 0, tr("MB Version"), version);
    setTableRow(table, 1, tr("MB Serial"), fieldText(serial, serialRoom));
    for (int i = 0; i < kZ71Steppers; ++i) {
        Z71_status_stepper driver{};
        if (!m_logger->getStatusStepper(z71StepperNode(i), driver)) {
            readStatusFailed(this);
            // Leaves the loop, not the method: rows already filled stay, later drivers are not
            // asked, and the row heights are still set.
            break;
        }
        const QString driverVersion = m_logger->getFWVersion(z71StepperNode(i));
        const char* text = reinterpret_cast<const char*>(driver.data) + kZ71StepperSerialOffset;
        // Driver 0 fills rows 2 and 3, driver 1 rows 4 and 5.
        setTableRow(table, 2 + 2 * i, tr("Stepper %1 Version").arg(i), driverVersion);
        setTableRow(table, 3 + 2 * i, tr("Stepper %1 Serial").arg(i), fieldText(text, kZ71StepperSerialSize));
    }
    for (int r : {0, 2, 4})
        table->setRowHeight(r, kShortRow);
}
