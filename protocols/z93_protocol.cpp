/*
 * Makes the handheld's records known to Qt, hooks its record events at bind and turns records
 * reaching receiveData into typed signals. Commands go out through the inherited run helper.
 */
#include "protocols/z93_protocol.h"

HH_DEFINE_EVENTS(Z93);

Z93Protocol::Z93Protocol()
{
    hh::registerRecord<Z93_status>("Z93_status");
    hh::registerRecord<Z93_spectra>("Z93_spectra");
    hh::registerRecord<Z93_spectrum>("Z93_spectrum");
    hh::registerRecord<Z93_identify_results>("Z93_identify_results");
}

void Z93Protocol::bind(int connId, QThread*)
{
    // The worker thread is not used; the base gets null instead.
    Protocol::bind(connId, nullptr);
    evt::hookAll(connId, kZ93Hooks);
}

// The || chain stops at the first signal whose record type matches, so one payload raises at most
// one signal.
bool Z93Protocol::receiveData(QVariant& data)
{
    // The device object ignores the result; this object reports false for
    // every payload, its own included.
    evt::emitRecord(this, data, &Z93Protocol::statusData) || evt::emitRecord(this, data, &Z93Protocol::spectraData)
        || evt::emitRecord(this, data, &Z93Protocol::spectrumData)
        || evt::emitRecord(this, data, &Z93Protocol::identifyResultsData);
    return false;
}

bool Z93Protocol::deleteRecord(int first, int second, int third, int fourth)
{
    const auto request = hh::recordKey(first, second, third, fourth);
    return run<Z93_delete_record>(&request);
}

bool Z93Protocol::shutdown() { return run<Z93_shutdown>(); }
