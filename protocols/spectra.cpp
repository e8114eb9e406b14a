/*
 * Turns a stream of per-segment events into running sums. An event passes the filters of onSpectra
 * (known segment, enabled in the DSP list, not a repeat), then add() overwrites the latest record
 * and adds to the sum of each flagged detector, while counts_ tracks the seconds per segment
 * against one shared target_. Nothing is summed until setProtocols, setDSPList and startAccumulate
 * have been called. Once every segment taking part reaches the target, all flags drop and the
 * final report goes out.
 */
#include "protocols/spectra.h"

#include <QDebug>
#include <QLoggingCategory>

#include <cstring>

namespace {

// Counts no detector can make, met in a spectrum event. Off unless
// QT_LOGGING_RULES turns "vosmikview.spectra.debug" on.
Q_LOGGING_CATEGORY(lcSpectra, "vosmikview.spectra", QtInfoMsg)
constexpr int64_t kNoSequence = -1;
// Counts above this are only logged by add(); the spectrum is still stored and summed whole.
constexpr uint16_t kMaxPlausibleCount = 30000;

void zero(Z71_spect32& r)
{
    std::memset(&r, 0, sizeof r);
}
} // namespace

Spectra::Spectra(QObject* parent)
    : QObject(parent), acc_(std::make_unique<Grid>()), last_(std::make_unique<Grid>())
{
    for (auto& row : *acc_)
        for (auto& r : row)
            zero(r);
    for (auto& row : *last_)
        for (auto& r : row)
            zero(r);
    lastSequence_.fill(kNoSequence);
}

// The old protocol may live on with other owners, so its connection is cut before the pointer is
// replaced. A null protocol leaves the object without a source.
void Spectra::setProtocols(std::shared_ptr<Z71Protocol> protocol)
{
    if (protocol_)
        QObject::disconnect(protocol_.get(), nullptr, this, nullptr);
    protocol_ = std::move(protocol);
    for (auto& row : *acc_)
        for (auto& r : row)
            zero(r);
    if (protocol_)
        connect(protocol_.get(), &Z71Protocol::spectraData, this, &Spectra::onSpectra);
}

// Calls fn for the chosen cells, with -1 as a wildcard: segment 2 and detector -1 give (2,0),
// (2,1) and (2,2). An index out of range makes no call and returns false, which startAccumulate
// uses to leave a running target untouched.
template <class Fn>
bool Spectra::forSelection(int segment, int detector, Fn fn)
{
    if (segment < -1 || segment >= kZ71Segments || detector < -1 || detector >= kZ71Detectors)
        return false;
    for (int s = 0; s < kZ71Segments; ++s) {
        if (segment != -1 && s != segment)
            continue;
        for (int d = 0; d < kZ71Detectors; ++d)
            if (detector == -1 || d == detector)
                fn(s, d);
    }
    return true;
}

bool Spectra::validOne(int segment, int detector)
{
    return segment >= 0 && segment < kZ71Segments && detector >= 0 && detector < kZ71Detectors;
}

// New flags join those already set, but the target and the seconds counted restart for all
// segments. Sums are kept; clear() is the call that empties them.
void Spectra::startAccumulate(int count, int segment, int detector)
{
    if (!forSelection(segment, detector, [this](int s, int d) { flags_[s][d] = true; }))
        return;
    target_ = count;
    counts_.fill(0);
}

void Spectra::stopAccumulate(int segment, int detector)
{
    forSelection(segment, detector, [this](int s, int d) { flags_[s][d] = false; });
}

void Spectra::clear(int segment, int detector)
{
    forSelection(segment, detector, [this](int s, int d) { zero((*acc_)[s][d]); });
}

bool Spectra::isAccumulating() const
{
    for (const auto& row : flags_)
        for (bool f : row)
            if (f)
                return true;
    return false;
}

void Spectra::getEnabledSpectrometer(int segment, bool& a, bool& b, bool& c) const
{
    if (segment < 0 || segment >= kZ71Segments)
        return;
    a = flags_[segment][0];
    b = flags_[segment][1];
    c = flags_[segment][2];
}

void Spectra::getAccSpectra(int segment, int detector, Z71_spect32& out) const
{
    if (validOne(segment, detector))
        out = (*acc_)[segment][detector];
}

void Spectra::getLastSpectra(int segment, int detector, Z71_spect32& out) const
{
    if (validOne(segment, detector))
        out = (*last_)[segment][detector];
}

void Spectra::getAccSpectraData(int segment, int detector, QList<int>& out) const
{
    out.clear();
    if (!validOne(segment, detector))
        return;
    const Z71_spect32& r = (*acc_)[segment][detector];
    out.reserve(kZ71Channels);
    for (int32_t c : r.channels)
        out.append(c);
}

void Spectra::getAccSpectraTime(int segment, int detector, int& seconds) const
{
    if (validOne(segment, detector))
        seconds = static_cast<int>((*acc_)[segment][detector].count);
}

void Spectra::add(int segment, int detector, const Z71_spect& in)
{
    for (int ch = 0; ch < kZ71Channels; ++ch)
        if (in.channels[ch] > kMaxPlausibleCount)
            qCDebug(lcSpectra) << "Wrong spectrum!";

    Z71_spect32& last = (*last_)[segment][detector];
    for (int ch = 0; ch < kZ71Channels; ++ch)
        last.channels[ch] = in.channels[ch];
    last.realTime = in.realTime;
    last.liveTime = in.liveTime;
    last.total = in.total;
    std::memcpy(last.counters, in.counters, sizeof last.counters);
    last.value = in.value;
    last.fwhm = in.fwhm;

    Z71_spect32& acc = (*acc_)[segment][detector];
    for (int ch = 0; ch < kZ71Channels; ++ch)
        acc.channels[ch] += in.channels[ch];
    acc.count += 1;
    acc.realTime += in.realTime;
    acc.liveTime += in.liveTime;
    acc.total += in.total;
    for (int k = 0; k < 3; ++k)
        acc.counters[k] += in.counters[k];
    acc.value += in.value;
    // Replaced, not summed: the sum carries the newest spectrum's figure.
    acc.fwhm = in.fwhm;
}

void Spectra::onSpectra(std::shared_ptr<Z71_spect_event> event)
{
    if (!event)
        return;
    const uint32_t s = event->index;
    if (s >= static_cast<uint32_t>(kZ71Segments) || !dspList_ || !dspList_->isEnabled(int(s)))
        return;
    // Only a repeat of the segment's previous number is caught. The start value -1 lets a first
    // event numbered 0 through.
    if (lastSequence_[s] == event->sequence)
        return;  // the same event again
    lastSequence_[s] = event->sequence;

    if (counts_[s] < target_) {
        bool added = false;
        for (int d = 0; d < kZ71Detectors; ++d) {
            if (flags_[s][d]) {
                add(int(s), d, event->det[d]);
                added = true;
            }
        }
        counts_[s] += 1;
        if (added)
            emit sumsChanged(int(s));
    }

    bool anyTakingPart = false;
    bool finished = true;
    int secNo = 0;
    for (int i = 0; i < kZ71Segments; ++i) {
        // Segments without flags, or not enabled and active, are not waited for; otherwise one
        // silent segment would hold back the end for good.
        if (!(flags_[i][0] || flags_[i][1] || flags_[i][2]) || !dspList_->isEnabledAndActive(i))
            continue;
        anyTakingPart = true;
        finished = finished && counts_[i] >= target_;
        // With a target of 10 and segments at 10 and 8, secNo is 10 and finished is false. The
        // lagging segment's ninth second changes neither, so the next report comes with its tenth.
        secNo = std::max(secNo, counts_[i]);
    }
    if (!anyTakingPart)
        return;
    if (finished) {
        // Flags drop before the signal, so a directly connected slot sees isAccumulating() false
        // and can start the next run.
        for (auto& row : flags_)
            row.fill(false);
        lastReported_ = secNo;
        emit spectraAll(secNo, true);
    } else if (secNo != lastReported_) {
        lastReported_ = secNo;
        emit spectraAll(secNo, false);
    }
}
