#pragma once
// Protocol object of the Z58 handheld spectrometer (model id 15). It is built from
// the one source it shares with the Z46 (z58_family.h); this class adds only
// its signal declarations. Its decoders post with its own model id.

#include "protocols/z58_family.h"

class Z58Protocol : public Z58FamilyProtocol<Z58Protocol, Z58Family> {
    Q_OBJECT
public:
    Z58Protocol() = default;

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void assaySpectrumData(std::shared_ptr<Spectrum> spectrum);
    void identSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void csStabSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void accumulatedSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void bgCalibSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void totalData(std::shared_ptr<Z58_total_data> total);
    void pulseData(std::shared_ptr<Z58_pulse_data> pulseData);
    void statusData(std::shared_ptr<Z58_status_data> statusData);
    void connmanData(std::shared_ptr<Z58_connman_data> connmanData);
    void progressData(std::shared_ptr<Z58_progress_indication> prog);
    void assayResultsData(std::shared_ptr<Z58_assay_results> assay);
    void identifyResultsData(std::shared_ptr<Z58_identify_results> identify);
    void csStabResultsData(int status);
};
