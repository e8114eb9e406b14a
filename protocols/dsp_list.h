#pragma once
// The program's model of the core logger's eight segments: which are enabled
// (main-board parameters, then main-board status), which the main board
// reaches (main-board status), their serial numbers (segment status) and
// where they sit along the conveyor, with the conveyor distances derived
// from those positions.

#include <QObject>
#include <QString>

#include <array>
#include <memory>

#include "device/z71_records.h"
#include "protocols/z71_protocol.h"

class DSPList : public QObject {
    Q_OBJECT
public:
    explicit DSPList(QObject* parent = nullptr);

    void setProtocols(std::shared_ptr<Z71Protocol> protocol);
    void reloadParams();

    int getNumDSPs() const { return kZ71Segments; }
    bool isEnabled(int index) const;
    bool isActive(int index) const;
    bool isEnabledAndActive(int index) const;
    void enable(int index, bool on);
    QString getDSPSerial(int index) const;
    int getNumActiveEnabledDSPs() const;
    bool isDSPLastEnabledAndActive(int index) const;
    int findActiveByIndex(int n) const;

    float getSegLengthMM() const { return static_cast<float>(kZ71SegmentLengthMM); }
    float getSegPosMM(int index) const;
    float getFirstSegPosMM() const;
    float getLastSegPosMM() const;

    void createPositionList();
    // The distance from the previous enabled-and-active segment (from
    // position 0 for the first one), plus the 32 mm from the sample-edge
    // sensor to position 0 for index 0 or when `addEntry` is set.
    float getMoveDistMM(int index, bool addEntry);
    // From position 0 of the scale to the last enabled-and-active segment,
    // counted from segment 0 when that one is enabled-and-active.
    float getLenFromEntry2LastMM();
    // From the first to the last enabled-and-active segment; 0 with fewer
    // than two.
    float getLenFromFirst2LastMM();

    const Z71_params_mb& params() const { return params_; }

signals:
    void paramsReloaded();

public slots:
    void onStatusMb(std::shared_ptr<Z71_status_mb> status);
    void onStatusDsp(std::shared_ptr<Z71_status_dsp> status);

private:
    static bool validIndex(int index) { return index >= 0 && index < kZ71Segments; }
    float positionMM(int index) const;
    void enabledFromParams();
    int firstEnabledAndActive() const;
    int lastEnabledAndActive() const;

    std::shared_ptr<Z71Protocol> protocol_;
    Z71_params_mb params_{};
    std::array<bool, kZ71Segments> enabled_{};
    std::array<bool, kZ71Segments> active_{};
    std::array<QString, kZ71Segments> serials_;
    std::array<float, kZ71Segments> moveDist_{};
};
