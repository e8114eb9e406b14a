#pragma once
// Protocol object of the Z93 handheld spectrometer (model id 20): wrappers
// over its short command set, four record events hooked at bind (posting
// with protocol type 20), and receiveData emitting one of its four signals
// for a Z93 record (its result is always false).

#include <memory>

#include "device/z93_comm.h"
#include "protocols/handheld_events.h"
#include "protocols/handheld_wrappers.h"

// Event id, decoder, payload; in the order bind hooks them.
#define Z93_EVENTS(X)                                                                              \
    X(10001, Z93StatusEvent, evt::RecordPayload<Z93_status>)                                       \
    X(10005, Z93SpectraEvent, evt::RecordPayload<Z93_spectra>)                                     \
    X(10002, Z93SpectrumEvent, evt::RecordPayload<Z93_spectrum>)                                   \
    X(10009, Z93IdentifyResultsEvent, evt::RecordPayload<Z93_identify_results>)

namespace detail {
Z93_EVENTS(EVT_DECLARE_DECODER)
} // namespace detail

extern const evt::Hook kZ93Hooks[4];

// getParams, setParams, getStatus, getVersions, getMemoryUsage and
// txBuffDownload are the family's shared wrappers over the Z93's commands.
class Z93Protocol : public hh::HandheldProtocol<Z93Commands> {
    Q_OBJECT
public:
    Z93Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ93ModelId; }
    bool receiveData(QVariant& data) override;

    // Record key: first and second as i32, third and fourth cut to u16.
    bool deleteRecord(int first, int second, int third, int fourth);
    bool shutdown();

signals:
    void statusData(std::shared_ptr<Z93_status> status);
    void spectraData(std::shared_ptr<Z93_spectra> spectra);
    void spectrumData(std::shared_ptr<Z93_spectrum> spectrum);
    void identifyResultsData(std::shared_ptr<Z93_identify_results> identify);
};
