#pragma once
// The maintenance page of the main window: test accumulations of every
// segment with the chosen segment's three detector spectra on a plot and
// saved as spectrum files; one detector's bias, gain and type; the segment's
// stabilisation; the status of the segment, the main board and the stepper
// drivers; the manual conveyor; the main-board parameters and the firmware
// upgrade.

#include <QSharedPointer>
#include <QWidget>

#include <memory>

#include "app/mainpage.h"
#include "device/z71_records.h"

class DSPList;
class QTableWidget;
class Spectra;
class Stepper;
class Z29Protocol;
class Z71Protocol;

namespace Ui {
class MaintenanceWidget;
}

class MaintenanceWidget : public QWidget, public MainPage {
    Q_OBJECT
public:
    explicit MaintenanceWidget(QWidget* parent = nullptr);
    ~MaintenanceWidget() override;

    QWidget* widget() override { return this; }
    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger) override;
    void setDSPList(QSharedPointer<DSPList> dspList) override;
    void setStepper(QSharedPointer<Stepper> stepper) override;

    std::shared_ptr<Z29Protocol> commonProtocol() const { return m_common; }
    std::shared_ptr<Z71Protocol> loggerProtocol() const { return m_logger; }
    QSharedPointer<Stepper> stepper() const { return m_stepper; }
    QSharedPointer<DSPList> dspList() const { return m_dspList; }

    // The 0-based segment every segment operation addresses (-1: none listed).
    int currentSegment() const { return m_current; }
    QSharedPointer<Spectra> spectra() const { return m_spectra; }

    // A device text made safe as part of one file name: anything but
    // letters, digits, '.', '-' and '_' becomes '_'.
    static QString fileNamePart(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void on_checkBox_1_toggled(bool checked);
    void on_checkBox_2_toggled(bool checked);
    void on_checkBox_3_toggled(bool checked);
    void on_btnAccumulate_clicked();
    void on_btnSave_clicked();
    void on_btn_get_params_clicked();
    void on_btn_set_params_clicked();
    void on_btn_upgrade_clicked();
    void on_btn_stab_cs137_clicked();
    void on_btnGetStatusDSP_clicked();
    void on_btnGetStatusMB_clicked();
    void on_comboDSPSel_currentIndexChanged(int index);
    void on_comboBox_spect_currentIndexChanged(int index);
    void onSpectraAll(int secNo, bool last);
    void on_btn_parameters_clicked();

private:
    void fillComboDSP();
    void setupGraph();
    void clearGraph();
    void replotGraph();
    void setTrace(int trace, const QList<double>& x, const QList<double>& y);
    void toggleTrace(int trace, bool checked);
    // Writes one spectrum file; on failure `why` names the file and the reason.
    bool saveSpectrum(const QString& folder, const QString& name, const Z71_spect32& spectrum, QString* why);
    // Parameter block, high voltages and gains of the current segment.
    bool readDetectorSettings(Z71_params_dsp& params, float* hv, float* gain);
    static void setTableRow(QTableWidget* table, int row, const QString& caption, const QString& value);

    Ui::MaintenanceWidget* ui;
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
    QSharedPointer<Stepper> m_stepper;
    QSharedPointer<DSPList> m_dspList;
    QSharedPointer<Spectra> m_spectra;
    int m_current = -1;
};
