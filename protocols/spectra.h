#pragma once
// Spectrum accumulator: sums the one-second spectra of chosen segments and
// detectors until a number of seconds has been collected, keeps the latest
// one-second spectrum of each detector beside the sums, and reports
// progress with spectraAll(secNo, last). Progress follows the segment
// ahead, so a segment behind it adds its seconds without a report; every
// second added to a segment's sums is told with sumsChanged(segment).

#include <QList>
#include <QObject>
#include <QSharedPointer>

#include <array>
#include <memory>

#include "device/z71_records.h"
#include "protocols/dsp_list.h"
#include "protocols/z71_protocol.h"

class Spectra : public QObject {
    Q_OBJECT
public:
    explicit Spectra(QObject* parent = nullptr);

    void setProtocols(std::shared_ptr<Z71Protocol> protocol);
    void setDSPList(QSharedPointer<DSPList> list) { dspList_ = std::move(list); }

    // Segment 0..7 or -1 for all, detector 0..2 or -1 for all.
    void startAccumulate(int count, int segment, int detector);
    void stopAccumulate(int segment, int detector);
    void clear(int segment, int detector);
    bool isAccumulating() const;

    void getEnabledSpectrometer(int segment, bool& a, bool& b, bool& c) const;
    void getAccSpectra(int segment, int detector, Z71_spect32& out) const;
    void getLastSpectra(int segment, int detector, Z71_spect32& out) const;
    void getAccSpectraData(int segment, int detector, QList<int>& out) const;
    void getAccSpectraTime(int segment, int detector, int& seconds) const;

signals:
    void spectraAll(int secNo, bool last);
    // A second was added to the sums of `segment` (before any spectraAll
    // that second brings).
    void sumsChanged(int segment);

public slots:
    void onSpectra(std::shared_ptr<Z71_spect_event> spectra);

private:
    using Grid = std::array<std::array<Z71_spect32, kZ71Detectors>, kZ71Segments>;
    template <class Fn>
    bool forSelection(int segment, int detector, Fn fn);
    static bool validOne(int segment, int detector);
    void add(int segment, int detector, const Z71_spect& spectrum);

    std::shared_ptr<Z71Protocol> protocol_;
    QSharedPointer<DSPList> dspList_;
    std::array<std::array<bool, kZ71Detectors>, kZ71Segments> flags_{};
    std::unique_ptr<Grid> acc_;
    std::unique_ptr<Grid> last_;
    std::array<int64_t, kZ71Segments> lastSequence_;
    std::array<int, kZ71Segments> counts_{};
    int target_ = 0;
    int lastReported_ = 0;
};
