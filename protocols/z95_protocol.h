/*
 * Declares a thin synchronous interface: each command returns true on success and fills records or
 * buffers supplied by the caller. bind must come first, as it sets the connection the commands
 * use.
 */
#pragma once
// Protocol object of the Z95 handheld (model id 13): its own commands and
// its device files. The Z95 sends no events and the object holds no lock.

#include <QString>

#include "device/z95_comm.h"
#include "protocols/protocol.h"

// With no lock inside, callers using one object from several threads must serialize the calls
// themselves.
class Z95Protocol : public Protocol {
    Q_OBJECT
public:
    Z95Protocol() = default;

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ95ModelId; }

    bool getParams(Z95_params& params);
    bool setParams(const Z95_params& params);
    bool getStatus(Z95_status& status);
    bool getGpsScanner(Z95_gps_scanner_data* data);
    bool getHeadInfo(Z95_head_info* info, int* status);
    bool setHeadInfo(Z95_head_info* info, int* status);
    bool recreateDataPartition();
    bool deleteRecord(int record);
    bool resetTableRecord(int record);

    bool getConcLut(Z95_conc_lut* lut, int number);
    bool setConcLut(Z95_conc_lut* lut, int number);
    bool getHeadParams(Z95_head_calib* calib, int number);
    bool setHeadParams(Z95_head_calib* calib, int number);
    bool getIpWindows(char* data, int length, int number);
    bool setIpWindows(char* data, int length, int number);
    bool getIpWindowsLen(char* name, unsigned int* size);
    bool getSdRawData(unsigned int firstSector, unsigned int count, char* data, unsigned int* bytesRead);
    bool getSdRawSectors(unsigned int* sectors);
    bool readTableRecord(Z95_record_table& table);
    // A negative size is treated as 0; buffer must hold size bytes.
    bool readMeasFile(char* name, char* buffer, int size, int argument1, int argument2, int& count);
    // The unnamed int is ignored.
    bool getMeasFileInfo(char* name, int, int& size);
    bool writeFile(const QString& name, int argument1, unsigned char* data, int length);

    // revision may be null; otherwise it is written even when the call fails.
    bool getModelRev(int* revision);
    bool setModelRev(int revision);

public slots:
    // Refuses every payload, as there are no events to turn into signals.
    bool receiveData(QVariant&) override { return false; }
};
