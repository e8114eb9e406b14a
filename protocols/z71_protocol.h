#pragma once
// The core logger's protocol object: one method per command of the main
// board (node 2), the segments (16..23), the stepper drivers (32, 33) and the
// unit file systems, and four signals for the logger's events. Every method
// returns true exactly when the library call returned 0; scalar outputs that
// a failed call cannot fill are set to 0, records are left untouched.

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <memory>

#include "device/z71_records.h"
#include "device/zxx_comm.h"
#include "protocols/protocol.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z71_status_dsp>)
Q_DECLARE_METATYPE(std::shared_ptr<Z71_status_mb>)
Q_DECLARE_METATYPE(std::shared_ptr<Z71_spect_event>)
Q_DECLARE_METATYPE(std::shared_ptr<Z71_status_steppers>)

class Z71Protocol : public Protocol {
    Q_OBJECT
public:
    Z71Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ71ModelId; }
    bool receiveData(QVariant& data) override;

    // Main board
    bool getStatusMB(Z71_status_mb& status);
    bool getParamsMb(Z71_params_mb& params);
    bool setParamsMb(Z71_params_mb& params);
    bool getStatusSteppers(Z71_status_steppers& status);
    // Distance in mm (negative to the left); mode 0 move, 1 until the top
    // sensor, 2 until the left sensor. `moveId` in: the previous move; out:
    // the new move's id (unchanged on failure). `result`, when given, is set
    // to the library's result (0, or why the move was not accepted).
    bool stepperMoveTo(int node, float distance, float feedRate, int mode, uint64_t* moveId,
                       int* result = nullptr);
    bool setEvents(int mask);
    // The mask the logger last accepted through this object; -1 before any.
    int eventMask() const { return eventMask_; }

    // Segments
    bool getStatusDSP(int node, Z71_status_dsp& status);
    bool getParamsDsp(int node, Z71_params_dsp& params);
    bool setParamsDsp(int node, Z71_params_dsp& params);
    bool getHvDsp(int node, float* hv);
    bool setHvDsp(int node, float* hv);
    bool getGainDsp(int node, float* gain);
    bool setGainDsp(int node, float* gain);
    bool setCorrZeroTemp(int node, float* corr);
    // The device counts in twentieths: sends counter x 20.
    bool setStabCounter(int node, int detector, int counter);

    // Stepper drivers
    bool getStatusStepper(int node, Z71_status_stepper& status);
    bool getParamsStepper(int node, Z71_params_stepper* params);
    bool setParamsStepper(int node, Z71_params_stepper* params);

    // Any unit
    QString getFWVersion(int node);
    QString getSerial(int node);
    bool restart(int node) const;
    bool readExtFlash(int node, short block, unsigned char* data) const;
    bool eraseExtFlash(int node, int& result) const;
    bool writeExtFlash(int node, short block, const unsigned char* data, unsigned length,
                       int* ignoredOut) const;
    bool flashFW(int node, bool flag, unsigned value) const;

    // Unit file system
    bool createDir(int node, QString path);
    bool removeDir(int node, QString path);
    bool removeFile(int node, QString path);
    bool openFile(int node, QString path, int mode);
    bool fileInfo(int node, QString path, int* size);
    bool readFile(int node, unsigned char* buffer, int offset, int length, int* count);
    bool writeFile(int node, unsigned char* data, int offset, int length, int* written);
    bool seekFile(int node, int offset);
    bool closeFile(int node);

private:
    int eventMask_ = -1;

signals:
    void statusDspData(std::shared_ptr<Z71_status_dsp> status);
    void statusMbData(std::shared_ptr<Z71_status_mb> status);
    void spectraData(std::shared_ptr<Z71_spect_event> spectra);
    void statusSteppersData(std::shared_ptr<Z71_status_steppers> status);
};

namespace detail {
// Event decoders (reader thread): copy the frame's data into a new shared
// record and post it to the device object (`context`).
void Z71SpectrumEvent(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame,
                      void* context);
void Z71StatusDspEvent(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame,
                       void* context);
void Z71StatusMbEvent(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame,
                      void* context);
void Z71StatusSteppersEvent(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame,
                            void* context);

// The record that a frame's data make: at most sizeof(Record) bytes copied,
// the rest zero.
template <class Record>
std::shared_ptr<Record> z71DecodeRecord(const ZXX_frame* frame);
} // namespace detail
