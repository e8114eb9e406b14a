#include "measurement/measurementwidget.h"

#include "ui_measurementwidget.h"

#include <QSettings>

#include "analysis/calculate_assay.h"
#include "database/dbsql.h"
#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

MeasurementWidget::MeasurementWidget(QWidget* parent)
    : QWidget(parent), form(new Ui::MeasurementWidget),
      m_spectra(QSharedPointer<Spectra>::create()), m_borehole(QSharedPointer<Borehole>::create())
{
    form->setupUi(this);
    connect(m_spectra.data(), &Spectra::spectraAll, this, &MeasurementWidget::onSpectraAll, Qt::QueuedConnection);
    form->btnExportBorehole->hide();
}

MeasurementWidget::~MeasurementWidget() { delete form; }

void MeasurementWidget::setDSPList(QSharedPointer<DSPList> list)
{
    m_dspList = list;
    m_spectra->setDSPList(list);
}

void MeasurementWidget::setStepper(QSharedPointer<Stepper> stepper) { m_stepper = stepper; }

void MeasurementWidget::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    m_common = common;
    m_logger = logger;
    if (m_logger) {
        connect(m_logger.get(), &Protocol::bindStateChanged, this, &MeasurementWidget::onDeviceStatusChanged,
                Qt::QueuedConnection);
        m_spectra->setProtocols(m_logger);
    }
}

void MeasurementWidget::setDBSql(QSharedPointer<DbSql> sql) { m_sql = sql; }
void MeasurementWidget::readSettings() {}
void MeasurementWidget::writeSettings() {}
bool MeasurementWidget::confirmStopMeasurement() { return !m_measuring; }
QString MeasurementWidget::formatResults(double value) { return QString::number(value); }
QString MeasurementWidget::positionText(double) { return {}; }
QString MeasurementWidget::boreholeFolderName(const QString& name) { return DbSql::safePathComponent(name); }
void MeasurementWidget::on_btnMoveConv_clicked() {}
void MeasurementWidget::on_btnEnergyCalib_clicked() {}
void MeasurementWidget::on_btnMeasCore_clicked() {}
void MeasurementWidget::on_btnNewBorehole_clicked() {}
void MeasurementWidget::on_btnExportBorehole_clicked() {}
void MeasurementWidget::onDeviceStatusChanged(bool isConnected)
{
    m_bound = isConnected;
    setState();
}
void MeasurementWidget::onSpectraAll(int, bool) {}
void MeasurementWidget::on_btnCloseBorehole_clicked() {}
void MeasurementWidget::on_btnLoadBorehole_clicked() {}
void MeasurementWidget::updateTableAssay(float, int) {}
void MeasurementWidget::displaySpect(float, int) {}
void MeasurementWidget::updateTableCPM(float, int) {}
void MeasurementWidget::exportBorehole(int) {}
void MeasurementWidget::boreholeGraphSelectedDepth(double) {}
void MeasurementWidget::dbConnected()
{
    form->btnNewBorehole->setEnabled(true);
    form->btnLoadBorehole->setEnabled(true);
    setState();
}
void MeasurementWidget::setState() {}
bool MeasurementWidget::loadMethod() { return false; }
bool MeasurementWidget::calcAssay() { return false; }
int MeasurementWidget::saveSpectrumDB(Z71_spect32*) { return -1; }
void MeasurementWidget::stopMeas(bool) { m_measuring = false; }
void MeasurementWidget::clearData() {}
float MeasurementWidget::calcSegPos(int) { return 0; }
void MeasurementWidget::setupTableResults() {}
void MeasurementWidget::displayCoreGraph(int) {}
void MeasurementWidget::displayBoreholeGraph() {}
bool MeasurementWidget::exportResults(const QString&) { return false; }
bool MeasurementWidget::saveResults(const QString&, double, const lsq_sample&) { return false; }
bool MeasurementWidget::saveSpectrum(const QString&, const Z71_spect32&) { return false; }
bool MeasurementWidget::loadBoreholeDb(int) { return false; }
bool MeasurementWidget::deleteCoreFromBorehole(const BoreholeCore&, int) { return false; }
void MeasurementWidget::startAccumulation() {}
bool MeasurementWidget::readDetectors(int, bool*) { return false; }
void MeasurementWidget::setTableItem(int, int, const QString&) {}
void MeasurementWidget::zeroTraces() {}
void MeasurementWidget::failMeasurement(const QString&) {}
void MeasurementWidget::finishPendingReplace() {}
