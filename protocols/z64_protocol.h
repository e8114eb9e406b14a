#pragma once
// Protocol object of the Z64 survey handheld family (model id 4): wrappers
// over its commands, the variants' model names and optional features. The
// Z64 sends no events.

#include <QString>

#include "device/z64_comm.h"
#include "protocols/protocol.h"

class Z64Protocol : public Protocol {
    Q_OBJECT
public:
    using Screen = Z64_screen;
    enum EventType : uint32_t {};
    enum ModelFeats : unsigned {
        Feat01 = 0x01, Feat02 = 0x02, Feat04 = 0x04, Feat08 = 0x08,
        Feat10 = 0x10, Feat20 = 0x20, Feat40 = 0x40, Feat80 = 0x80,
    };

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ64ModelId; }

    bool getParams(Z64_params& params);
    bool setParams(const Z64_params& params);
    bool getStatus(Z64_status& status);
    bool getScreen(Screen& screen);
    bool getGPSCoords(ZXX_gps_coords& coords);
    bool getLogList(Z64_log_list& list);
    bool setLogList(const Z64_log_list& list);
    bool clearLogs(int value);

    bool getStabLogNumEntries(int& first, int& second);
    bool getAssayLogNumEntries(int& first, int& second);
    bool getIdentLogNumEntries(int& first, int& second);
    bool getSurveyLogNumEntries(int& first, int& second);
    bool getAirSpectLogNumEntries(int& first, int& second);
    bool getSpectLogNumEntries(int which, int& first, int& second);

    bool getStabLogEntry(int first, int second, int third, Z64_stab_log_entry& entry);
    bool getAssayLogEntry(int first, int second, int third, Z64_assay_log_entry& entry);
    bool getSpectLogEntry(int first, int second, int third, Z64_spect_log_entry& entry);
    bool getIdentLogEntry(int first, int second, int third, Z64_ident_log_entry* ident, Z64_spect_log_entry* spect);
    bool getSurveyLogEntry(int first, int second, Z64_survey_log_entry& entry);
    bool getAirSpectLogEntry(int first, int second, Z64_airspect_log_entry& entry);

    bool readNucLib(unsigned short first, unsigned short second, unsigned char* buffer, unsigned long long capacity);
    bool writeNucLib(unsigned short index, unsigned short length, unsigned char* data);
    bool testNucLib();
    bool clearNucLib();

    // False without a command when the buffer is null.
    bool memoryUsage(int& count, unsigned char* data, unsigned long long length);
    bool sendEvent(EventType event);
    bool offPMT(bool off);

    static QString getModelName(int type);
    // True when the variant has every feature set in `flags` (bits above
    // 0x80 ignored; no flags: true).
    static bool modelHasFeature(int type, ModelFeats flags);
};
