// libFuzzer target: a stream of the core logger's event records (spectra,
// segment, main-board and conveyor status) of any size and content, decoded
// as the reader thread decodes them and delivered to a fresh device model:
// the segment list, the spectrum accumulator and the conveyor controller.
//
// Input: one byte, the seconds to accumulate; then records of one byte
// (event kind, low two bits), a 16-bit little-endian data length and the
// data (cut short where the input ends).
#include <QCoreApplication>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/z71_records.h"
#include "device/zxx_comm.h"
#include "protocols/dsp_list.h"
#include "protocols/spectra.h"
#include "protocols/stepper.h"
#include "protocols/z71_protocol.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

volatile float g_sink;

template <class Record>
void deliver(Z71Protocol& protocol, const ZXX_frame* frame)
{
    QVariant payload = QVariant::fromValue(detail::z71DecodeRecord<Record>(frame));
    protocol.receiveData(payload);
}

// Reads the whole model; no detector has summed more seconds than asked for.
void readModel(const DSPList& list, const Spectra& spectra, const Stepper& stepper, int target)
{
    float x = stepper.getProgress() + stepper.getDistAfterSens();
    for (int s = 0; s < kZ71Segments; ++s) {
        vvfuzz::check(list.getDSPSerial(s).size() <= 8);
        x += float(list.getDSPSerial(s).size()) + list.getSegPosMM(s);
        for (int d = 0; d < kZ71Detectors; ++d) {
            int seconds = 0;
            spectra.getAccSpectraTime(s, d, seconds);
            vvfuzz::check(seconds >= 0 && seconds <= target);
            x += float(seconds);
        }
    }
    g_sink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vvfuzz::ensureApplication();
    static ZXX_frame* frame = new ZXX_frame;
    if (size == 0)
        return 0;

    auto protocol = std::make_shared<Z71Protocol>();
    DSPList list;
    list.setProtocols(protocol);  // unbound: the parameter read fails, nothing is enabled yet
    Spectra spectra;
    spectra.setDSPList(QSharedPointer<DSPList>(&list, [](DSPList*) {}));
    spectra.setProtocols(protocol);
    Stepper stepper;
    stepper.setProtocols(protocol);
    spectra.startAccumulate(data[0], -1, -1);

    static const uint16_t kIds[4] = {kZ71EvSpectrum, kZ71EvStatusDsp, kZ71EvStatusMb, kZ71EvStatusSteppers};
    size_t pos = 1;
    while (pos + 3 <= size) {
        const uint16_t id = kIds[data[pos] & 3];
        size_t n = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
        pos += 3;
        n = std::min({n, size - pos, size_t(ZXX_MAX_L - 1)});
        std::memcpy(frame->magic, "ZUVA", 4);
        frame->id = id;
        frame->length = uint16_t(n + 1);
        frame->word = 0;
        frame->status = 0;
        std::memcpy(frame->data, data + pos, n);
        pos += n;
        switch (id) {
        case kZ71EvSpectrum: deliver<Z71_spect_event>(*protocol, frame); break;
        case kZ71EvStatusDsp: deliver<Z71_status_dsp>(*protocol, frame); break;
        case kZ71EvStatusMb: deliver<Z71_status_mb>(*protocol, frame); break;
        default: deliver<Z71_status_steppers>(*protocol, frame); break;
        }
        // The segment list takes its records queued.
        QCoreApplication::sendPostedEvents();
        readModel(list, spectra, stepper, data[0]);
    }
    return 0;
}
