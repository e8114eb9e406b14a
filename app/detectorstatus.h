/*
 * Declares a colour-coded status widget that keeps the last known state of the logger's boards
 * beside the labels that show it. Separate slots take the records of the DSPs, the main board and
 * the steppers. Label arrays and state arrays have the same dimensions, so one segment, detector
 * or stepper index finds both the label and its value.
 */
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "device/z71_records.h"

class QLabel;
class DSPList;
class Z29Protocol;
class Z71Protocol;

namespace Ui {
class DetectorStatus;
}

// Colour-coded status grid of the core logger: segments and their detectors,
// the main board, the stepper drivers and the conveyor's sensors.
class DetectorStatus : public QWidget {
    Q_OBJECT
public:
    explicit DetectorStatus(QWidget* parent = nullptr);
    ~DetectorStatus() override;

    void setDSPList(QSharedPointer<DSPList> list);
    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);

    // DetOk is 0, the value that the zero-initialised state arrays below start with.
    enum DetState { DetOk = 0, DetNotStab = 1, DetError = 2, DetDisabled = 3 };

public slots:
    void onDeviceStatusChanged(bool isConnected);
    void onStatusDsp(std::shared_ptr<Z71_status_dsp> status);
    void onStatusMb(std::shared_ptr<Z71_status_mb> status);
    void onStatusSteppers(std::shared_ptr<Z71_status_steppers> status);
    void onBtnDevStatusClicked();
    void refreshTable();

private:
    void clearTable();
    // Which detectors of segment s are switched off, from its parameter block.
    void readDetectorParams(int s);
    void forgetDetectorParams();
    QString formatDSPStatus(int state) const;
    QString formatStepperStatus(int state) const;
    QString formatStepperSens(int sensors, int driver, int bit) const;

    // A raw pointer to a type that is only declared here: whoever deletes it needs the full
    // generated header.
    Ui::DetectorStatus* form;
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
    QSharedPointer<DSPList> m_dspList;

    QLabel* m_mbSer = nullptr;
    QLabel* m_segSer[kZ71Segments] = {};
    QLabel* m_stepperSer[kZ71Steppers] = {};
    QLabel* m_det[kZ71Segments][kZ71Detectors] = {};
    QLabel* m_motor[kZ71Steppers] = {};
    // Sized by a plain 4 and not by kZ71Steppers, unlike m_sensorBits, which holds one int per
    // stepper.
    QLabel* m_sensor[4] = {};

    QString m_mbSerial;
    QString m_segSerial[kZ71Segments];
    QString m_stepperSerial[kZ71Steppers];
    int m_detState[kZ71Segments][kZ71Detectors] = {};
    int m_reportedState[kZ71Segments][kZ71Detectors] = {};  // from the status records alone
    bool m_switchedOff[kZ71Segments][kZ71Detectors] = {};
    bool m_paramsRead[kZ71Segments] = {};
    int m_motorState[kZ71Steppers] = {};
    int m_sensorBits[kZ71Steppers] = {};
    uint32_t m_segCounter[kZ71Segments] = {};
    uint32_t m_mbCounter = 0;
    uint32_t m_stepperCounter = 0;
    bool m_counterMode = false;
    bool m_bound = false;
    // Room for one flag per segment plus one per stepper in a single array.
    bool m_link[kZ71Segments + kZ71Steppers] = {};
};
