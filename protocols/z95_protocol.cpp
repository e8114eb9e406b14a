/*
 * Forwards each request straight to a device function in the caller's thread and reports true when
 * that function returns 0. Most commands go through the local run helper; file access uses the Z52
 * file functions and the model revision the Z29 ones, all on the connection id stored by bind.
 * Results land in buffers the caller owns.
 */
#include "protocols/z95_protocol.h"

#include <QByteArray>

#include "device/z29_comm.h"

namespace {

constexpr int kWait = 1;

// Appends kWait as the last argument, so it fits only commands that end with that parameter; the
// others are called directly.
template <auto& Command, class... Args> bool run(int conn, Args... args)
{
    return Command(conn, args..., kWait) == 0;
}

// Negative lengths become 0. A plain cast would turn -1 into 4294967295 and let the file call run
// far past the buffer.
unsigned lengthOf(int n) { return n > 0 ? unsigned(n) : 0; }

} // namespace

void Z95Protocol::bind(int connId, QThread*)
{
    // No worker is needed, so the given thread is dropped.
    Protocol::bind(connId, nullptr);
}

bool Z95Protocol::getParams(Z95_params& r) { return run<Z95_Get_Params>(connId_, &r); }
bool Z95Protocol::setParams(const Z95_params& r) { return run<Z95_Set_Params>(connId_, &r); }
bool Z95Protocol::getStatus(Z95_status& r) { return run<Z95_Get_Status>(connId_, &r); }
bool Z95Protocol::getGpsScanner(Z95_gps_scanner_data* r) { return run<Z95_Get_Gps_Scanner>(connId_, r); }
bool Z95Protocol::getHeadInfo(Z95_head_info* r, int* status) { return run<Z95_Get_Head_Info>(connId_, r, status); }
bool Z95Protocol::setHeadInfo(Z95_head_info* r, int* status) { return run<Z95_Set_Head_Info>(connId_, r, status); }
bool Z95Protocol::recreateDataPartition() { return run<Z95_Recreate_Data_Partition>(connId_); }

bool Z95Protocol::deleteRecord(int record)
{
    // The command takes the address of a 32-bit number, hence the local copy; -1 goes out as
    // 0xFFFFFFFF.
    const uint32_t number = uint32_t(record);
    return run<Z95_Delete_Record>(connId_, &number);
}

bool Z95Protocol::resetTableRecord(int record)
{
    const uint32_t number = uint32_t(record);
    return run<Z95_Reset_TableRecord>(connId_, &number);
}

bool Z95Protocol::getConcLut(Z95_conc_lut* r, int n) { return run<Z95_Get_Conc_Lut>(connId_, r, n); }
bool Z95Protocol::setConcLut(Z95_conc_lut* r, int n) { return run<Z95_Set_Conc_Lut>(connId_, r, n); }
bool Z95Protocol::getHeadParams(Z95_head_calib* r, int n) { return run<Z95_Get_Head_Params>(connId_, r, n); }
bool Z95Protocol::setHeadParams(Z95_head_calib* r, int n) { return run<Z95_Set_Head_Params>(connId_, r, n); }
bool Z95Protocol::getIpWindows(char* d, int length, int n) { return run<Z95_Get_Ip_Windows>(connId_, d, length, n); }
bool Z95Protocol::setIpWindows(char* d, int length, int n) { return run<Z95_Set_Ip_Windows>(connId_, d, length, n); }

bool Z95Protocol::getIpWindowsLen(char* name, unsigned int* size)
{
    return Z95_Get_Ip_Windows_Len(connId_, name, size) == 0;
}

bool Z95Protocol::getSdRawData(unsigned int first, unsigned int count, char* data, unsigned int* bytesRead)
{
    return run<Z95_Get_SD_Raw_Data>(connId_, first, count, data, bytesRead);
}

bool Z95Protocol::getSdRawSectors(unsigned int* sectors) { return Z95_Get_SD_Raw_Sectors(connId_, sectors) == 0; }

bool Z95Protocol::readTableRecord(Z95_record_table& table)
{
    // The null pointer stands where readMeasFile passes its count: the number of bytes read is not
    // reported here.
    return Z52_file_read(connId_, kZ95RecordTableFile, table.bytes, sizeof table.bytes, 0, 0, 0xFFFF,
                         nullptr, 200, kWait)
           == 0;
}

bool Z95Protocol::readMeasFile(char* name, char* buffer, int size, int argument1, int argument2, int& count)
{
    return Z52_file_read(connId_, name, reinterpret_cast<unsigned char*>(buffer), lengthOf(size),
                         unsigned(argument1), unsigned(argument2), 0x30000, &count, 5000, kWait)
           == 0;
}

bool Z95Protocol::getMeasFileInfo(char* name, int, int& size)
{
    // The unnamed int parameter has no effect on the request.
    return Z52_file_info(connId_, name, &size, 0) == 0;
}

bool Z95Protocol::writeFile(const QString& name, int argument1, unsigned char* data, int length)
{
    QByteArray n = name.toUtf8();
    // A null name is sent as an empty one.
    if (n.isNull())
        n = QByteArray("");
    // The clamped length is passed twice and must be the same both times; data must hold at least
    // that many bytes.
    return Z52_file_write(connId_, n.constData(), data, lengthOf(length), unsigned(argument1),
                          lengthOf(length), 0xFFFFF, nullptr, 2000, kWait)
           == 0;
}

bool Z95Protocol::getModelRev(int* revision)
{
    uint32_t value = 0;
    const bool ok = Z29_get_model_rev(connId_, &value, kWait) == 0;
    // The pointer may be null when only success matters. After a failed call *revision is still
    // written, with 0 unless the call stored a value.
    if (revision)
        *revision = int(value);
    return ok;
}

bool Z95Protocol::setModelRev(int revision) { return Z29_set_model_rev(connId_, uint32_t(revision), kWait) == 0; }
