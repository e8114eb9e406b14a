#pragma once
// What the handheld family members' event decoders share: the keys of the
// keyed numbers, the spectrum kinds, and the spectrum record layouts other
// than the Z67's.

#include "device/z67_comm.h"
#include "protocols/event_decoders.h"

namespace hh {

inline constexpr char kKeyGamma20Hz[] = "gamma_20hz";
inline constexpr char kKeyLightSensor[] = "light_sensor";
inline constexpr char kKeyAlarms[] = "alarms";
inline constexpr char kKeyConnman[] = "connman";
inline constexpr char kKeyCsStabResults[] = "cs_stab_results";
inline constexpr char kKeyBtManager[] = "bt_manager";
inline constexpr char kKeyMessage[] = "message";

// Spectrum kind word -> Spectrum type, as every member with a kind word sends it.
inline constexpr evt::KindMap kKinds = {{{1, 1}, {2, 4}, {3, 3}, {4, 2}, {5, 5}, {6, 6}}, 6};

// The Z67's spectrum record read with its two f32 fields trading meaning:
// the one at 14 is the dose, the one at 28 the dose-rate sum (Z31, Z58, Z46).
inline constexpr ctab::SpectrumLayout kDoseFirstLayout = [] {
    ctab::SpectrumLayout l = kZ67SpectrumLayout;
    l.dose = kZ67SpectrumLayout.drSum;
    l.drSum = kZ67SpectrumLayout.dose;
    return l;
}();

// The six spectrum signals of the members with a kind word, by Spectrum
// type (first match only; other types emit nothing).
template <class P> void emitSpectrumByType(P* self, const std::shared_ptr<Spectrum>& s)
{
    evt::emitSpectrum<P>(self, s,
                         {{1, &P::spectrumData},
                          {3, &P::assaySpectrumData},
                          {6, &P::identSpectrumData},
                          {4, &P::csStabSpectrumData},
                          {2, &P::accumulatedSpectrumData},
                          {5, &P::bgCalibSpectrumData}});
}

} // namespace hh
