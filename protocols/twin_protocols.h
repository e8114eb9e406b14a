#pragma once
// Protocol objects of the Z91 (model id 5) and Z38 (model id 10) twin
// handhelds: the shared wrappers, each model's own, and the live-measurement
// event 9302.

#include <QMetaType>
#include <QString>

#include <memory>

#include "device/z38_comm.h"
#include "device/z91_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z91_live_meas_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z38_live_meas_data>)

namespace detail {
void Z91EventSpect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
void Z38EventSpect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
} // namespace detail

class Z91Protocol : public Protocol {
    Q_OBJECT
public:
    Z91Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ91ModelId; }
    bool receiveData(QVariant& data) override;

    bool getParams(Z91_params& params);
    bool setParams(Z91_params& params);
    bool getStatus(Z91_status& status);
    bool getMeasLogEntryList(int value, Z91_entry_table_rec* list);
    bool clearLogs();   // sends 255
    bool measure(int& value);
    bool getState(int* state);
    bool setState(int state);
    bool sendEvent(int event);
    bool getMemoryUsage(unsigned int& count, unsigned char* text);   // text: 2044 bytes
    bool writeFile(const QString& name, int mode, void* data, int length);
    bool getModelRev(int* revision);
    bool setModelRev(int revision);

    bool getMeasLogEntry(int index, Z91_meas_log_entry* entry);
    bool deleteEntry(int index);
    bool getNoteInfo(int value, int& info);
    bool getNote(int first, void* buffer, int second, int third, int* received);
    bool readFile(const QString& name, void* buffer, int offset, int length, int* received);

signals:
    void spectrumData(std::shared_ptr<Z91_live_meas_data> spectrum);
};

class Z38Protocol : public Protocol {
    Q_OBJECT
public:
    // Fixed to int: a type number from outside (a file list, a caller) may be any int.
    enum FileType : int { Measurement = 0, VoiceNote = 1, Auxiliary = 2, Auxiliary2 = 3 };

    Z38Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ38ModelId; }
    bool receiveData(QVariant& data) override;

    bool getParams(Z38_params& params);
    bool setParams(Z38_params& params);
    bool getStatus(Z38_status& status);
    bool getMeasLogEntryList(int value, Z38_entry_table_rec* list);
    bool clearLogs();   // sends 255
    bool measure(int& value);
    bool getState(int* state);
    bool setState(int state);
    bool sendEvent(int event);
    bool getMemoryUsage(unsigned int& count, unsigned char* text);   // text: 2044 bytes
    bool writeFile(const QString& name, int mode, unsigned char* data, int length);
    bool getModelRev(int* revision);   // the common command set's
    bool setModelRev(int revision);

    bool getMeasId(int* id);
    bool setMeasId(int id);
    bool getScreen(unsigned char* screen);   // 1060 bytes
    bool fileInfo(const QString& name, int& size);
    static QString filename(FileType type, int index);
    // In 450-byte requests from `offset` until `length` bytes (or an empty
    // piece); false at a failed request, with what arrived kept.
    bool readFile(const QString& name, unsigned char* buffer, int offset, int length, int* received);
    // The entry's measurement file; true only when exactly 4063 bytes came.
    bool getMeasLogEntry(int index, Z38_meas_log_entry& entry);
    // Deletes the entry's three files; true when any one went.
    bool deleteEntry(int index);

signals:
    void spectrumData(std::shared_ptr<Z38_live_meas_data> spectrum);
};
