#pragma once

#include <QDialog>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "analysis/gain.h"

class DSPList;
class Spectra;
class Z29Protocol;
class Z71Protocol;

namespace Ui {
class StabDialog;
}

// Modal dialog that stabilises the energy scale of the three detectors of
// one segment against a reference source (Cs-137 etalon or uranium ore):
// it accumulates each detector's spectrum, runs a gain-control step on every
// 10th second, writes the corrected high voltages and gains to the segment
// at once and stores them in the segment's parameters once a detector
// converges.
class StabDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDetectors = 3;
    static constexpr int kTimeLimit = 1800;      // seconds, also the accumulation target
    static constexpr int kMaxIterations = 10;    // restarts of one detector before giving up
    static constexpr int kStepSeconds = 10;      // a gain-control step every this many seconds
    static constexpr int kNoResult = -9999;

    explicit StabDialog(QWidget* parent = nullptr);
    ~StabDialog() override;

    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);
    void setDSPList(QSharedPointer<DSPList> list);
    void setCaption(const QString& caption);
    void setAutoClose(bool on) { m_autoClose = on; }
    void setNaturalBg(bool on) { m_naturalBg = on; }

    // Stabilises segment `index` (0..7); true only when the dialog closed
    // itself after every enabled detector was stabilised (auto-close).
    bool execute(int index);

    // State for callers and tests.
    int iterations(int detector) const { return m_iter[detector]; }
    int lastResult(int detector) const { return m_result[detector]; }
    bool detectorEnabled(int detector) const { return m_enabled[detector]; }
    QSharedPointer<Spectra> spectra() const { return m_spectra; }

public slots:
    void onSpectraAll(int secNo, bool last);
    void on_btnCancel_clicked();

private:
    bool stabInit();
    void analyze();
    void writeStabParams(int detector);
    QString formatStabResult(int detector, int result);
    // Why a step failed with GAIN_BAD_STATE or GAIN_BAD_RESULT, naming the
    // detector, for the operator.
    QString stepFailure(int detector, int result, float expected, float found) const;
    void displaySpects();
    void displayStatus();
    void setupGraph();

    bool allDone() const;
    void finish(int result);
    // Stops the work for good; `failed` (when given) is the detector whose
    // own status tells why.
    void halt(const QString& status, const QString& message, int failed = -1);
    void onBindStateChanged(bool bound);

    Ui::StabDialog* form;
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
    QSharedPointer<Spectra> m_spectra;
    int m_index = 0;
    bool m_enabled[kDetectors] = {};
    int m_iter[kDetectors] = {};
    int m_result[kDetectors] = {kNoResult, kNoResult, kNoResult};
    gain_control_state m_state[kDetectors] = {};
    float m_hv[kDetectors] = {};
    float m_gain[kDetectors] = {};
    bool m_autoClose = false;
    bool m_naturalBg = false;

    // The modal run is on; it ended (accepted or rejected).
    bool m_running = false;
    bool m_ended = false;
    // Work stopped for good (lost instrument, refused write): the dialog
    // waits for its button.
    bool m_halted = false;
    bool m_successShown = false;
    bool m_analyzing = false;
    bool m_timedOut = false;
};
