/*
 * Wraps the probe's commands and turns its spectrum event into a Z75Spectrum, which travels and is
 * emitted as a plain Spectrum pointer. The extra values stay reachable as Qt properties, and
 * summing uses the same route to find them.
 */
#include "protocols/z75_protocol.h"

#include "protocols/wrapper_shapes.h"

using wrap::run;

Spectrum& Z75Spectrum::operator+=(const Spectrum& other)
{
    Spectrum::operator+=(other);
    const struct {
        const char* name;
        unsigned int* field;
    } values[] = {{"total1", &total1_}, {"total2", &total2_}, {"adc_num", &adcNum_}};
    for (const auto& v : values) {
        // Looked up by property name, so other may be any Spectrum; one without the property gives
        // an invalid QVariant and the old value stays. With 100 here and 40 there, the result is
        // 40. The names must match the Q_PROPERTY declarations.
        const QVariant theirs = other.property(v.name);
        if (theirs.isValid())
            *v.field = theirs.toUInt();
    }
    return *this;
}

namespace detail {

void Z75EventSpect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    const uint8_t* d = ctab::eventData(frame, sizeof(Z75_mca_spect));
    if (!d)
        return;
    // Starts with all kChannels entries at zero, because the loop fills only the first
    // kCopiedChannels. The spectrum keeps its full length and the rest read as 0.
    QList<int> counts(z75::kChannels, 0);
    for (int i = 0; i < z75::kCopiedChannels; ++i)
        counts[i] = ctab::getU16(d + z75::kCounts + 2 * i);
    auto s = std::make_shared<Z75Spectrum>(counts, 0ull, 0ull, 0u, 0u, 0.0f);
    s->setTotal1(ctab::getU32(d));
    s->setTotal2(ctab::getU32(d + 4));
    s->setAdcNum(ctab::getU32(d + 8));
    // QVariant stores the exact pointer type, so the pointer is converted to the Spectrum form
    // that the signal carries. The object itself remains a Z75Spectrum.
    evt::post(kZ75ModelId, context, QVariant::fromValue(std::shared_ptr<Spectrum>(s)));
}

} // namespace detail

const evt::Hook kZ75Hooks[1] = {{z75::kEventSpectrum, &detail::Z75EventSpect}};

Z75Protocol::Z75Protocol()
{
    registerSpectrumMetaTypes();
    qRegisterMetaType<std::shared_ptr<Z75_mca_spect>>("std::shared_ptr<Z75_mca_spect>");
}

void Z75Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    evt::hookAll(connId, kZ75Hooks);
}

bool Z75Protocol::receiveData(QVariant& data)
{
    return evt::emitRecord(this, data, &Z75Protocol::spectrumData);
}

bool Z75Protocol::getParams(Z75_params& p) { return run<Z75_get_params>(connId_, &p); }
// The parameters are a copy, so nothing the library does through the pointer can reach the
// caller's block.
bool Z75Protocol::setParams(Z75_params p) { return run<Z75_set_params>(connId_, &p); }
bool Z75Protocol::getStatus(Z75_status& s) { return run<Z75_get_status>(connId_, &s); }
bool Z75Protocol::getParamsMca(Z75_params_mca& p) { return run<Z75_get_mca_params>(connId_, &p); }
bool Z75Protocol::setParamsMca(Z75_params_mca p) { return run<Z75_set_mca_params>(connId_, &p); }
// Start and stop are the same command with flag 1 or 0.
bool Z75Protocol::startMeas() { return run<Z75_set_measure_flags>(connId_, uint8_t(1)); }
bool Z75Protocol::stopMeas() { return run<Z75_set_measure_flags>(connId_, uint8_t(0)); }
bool Z75Protocol::clearLogs(int v) { return run<Z75_clear_logs>(connId_, uint32_t(v)); }
bool Z75Protocol::getMeasLogNumEntries(int& a, int& b) { return run<Z75_get_meas_log_num_entries>(connId_, &a, &b); }
bool Z75Protocol::getMeasLogEntry(int a, int b, Z75_meas_entry& e)
{
    return run<Z75_get_meas_log_entry>(connId_, uint32_t(a), uint32_t(b), &e);
}
bool Z75Protocol::getWP(unsigned int& wp) { return wrap::runInto<Z75_get_wp, uint32_t>(connId_, wp); }
bool Z75Protocol::setWP(unsigned int wp) { return run<Z75_set_wp>(connId_, uint32_t(wp)); }
