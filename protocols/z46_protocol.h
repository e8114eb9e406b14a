#pragma once
// Protocol object of the Z46 handheld spectrometer (model id 21). It is built from
// the one source it shares with the Z58 (z58_family.h); this class adds only
// its signal declarations. Its decoders post with its own model id.

#include "protocols/z58_family.h"

class Z46Protocol : public Z58FamilyProtocol<Z46Protocol, Z46Family> {
    Q_OBJECT
public:
    Z46Protocol() = default;

signals:
    void spectrumData(std::shared_ptr<Spectrum> spectrum);
    void assaySpectrumData(std::shared_ptr<Spectrum> spectrum);
    void identSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void csStabSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void accumulatedSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void bgCalibSpectrumData(std::shared_ptr<Spectrum> spectrum);
    void totalData(std::shared_ptr<Z46_total_data> total);
    void pulseData(std::shared_ptr<Z46_pulse_data> pulseData);
    void statusData(std::shared_ptr<Z46_status_data> statusData);
    void connmanData(std::shared_ptr<Z46_connman_data> connmanData);
    void progressData(std::shared_ptr<Z46_progress_indication> prog);
    void assayResultsData(std::shared_ptr<Z46_assay_results> assay);
    void identifyResultsData(std::shared_ptr<Z46_identify_results> identify);
    void csStabResultsData(int status);
};
