#pragma once
// What the handheld family members' event decoders share: the keys of the
// keyed numbers, the spectrum kinds, the spectrum record layouts other
// than the Z67's, and the base of the members' protocol objects that are
// written once over a member's names (z67_family.h, z58_family.h).

#include <QByteArray>

#include <array>
#include <cstddef>

#include "device/z67_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/handheld_wrappers.h"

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

// Defines a member's decoders and its hook list from P##_EVENTS (posting
// with the member's model id), then the decoder rows given after P, which
// bind does not hook; in that member's .cpp only.
#define HH_DEFINE_EVENTS(P, ...)                                                                   \
    namespace {                                                                                    \
    constexpr int kEventModelId = k##P##ModelId;                                                   \
    }                                                                                              \
    namespace detail {                                                                             \
    P##_EVENTS(EVT_DEFINE_DECODER)                                                                 \
    __VA_ARGS__                                                                                    \
    }                                                                                              \
    EVT_HOOKS(k##P##Hooks, P##_EVENTS)

// The head of a member's names struct (the F of MemberProtocol): its model
// id, hook list, prefix and command set.
#define HH_MEMBER_NAMES(P, SET)                                                                    \
    static constexpr int kModelId = k##P##ModelId;                                                 \
    static constexpr const auto& hooks = k##P##Hooks;                                              \
    static constexpr const char* kPrefix = #P;                                                     \
    using Commands = SET;

// A member's protocol object over its command set C and its names F
// (F::kModelId, F::kPrefix, F::hooks): bind hooks the member's decoders in
// their order, type() is its model id.
template <class C, class F> class MemberProtocol : public HandheldProtocol<C> {
public:
    void bind(int connId, QThread*) override
    {
        Protocol::bind(connId, nullptr);
        evt::hookAll(connId, F::hooks);
    }
    int type() const override { return F::kModelId; }

protected:
    // Registers the shared pointer of each record under the member's prefix
    // and the record's suffix ("Z67" + "_status").
    template <class... R> static void registerRecords(const std::array<const char*, sizeof...(R)>& suffixes)
    {
        const QByteArray prefix = F::kPrefix;
        std::size_t i = 0;
        (registerRecord<R>(prefix + suffixes[i++]), ...);
    }
};

} // namespace hh
