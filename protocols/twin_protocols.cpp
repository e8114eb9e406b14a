/*
 * Turns method calls on the Z91 and Z38 protocol objects into device commands and brings their
 * live-measurement events back as Qt signals. A plain wrapper passes the bound connection id and
 * its arguments to a command function, and a zero status becomes true. Events run the other way:
 * bind hooks a decoder, the decoder handles the frame as a typed record, and receiveData emits
 * that record as spectrumData. The Z38 half also builds device file names, through which it reads
 * and deletes log entries.
 */
#include "protocols/twin_protocols.h"

#include <QByteArray>

#include <algorithm>
#include <vector>

#include "device/z29_comm.h"
#include "protocols/wrapper_shapes.h"

using wrap::run;

namespace {
constexpr uint32_t kClearAll = 255;
constexpr int kModeDelete = kTwinModeDelete;
} // namespace

namespace detail {

// Runs as the hook callback for Z91 live events. The record type named here has to match the one
// spectrumData carries, since receiveData goes by that type.
void Z91EventSpect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    evt::RecordPayload<Z91_live_meas_data>::decode(kZ91ModelId, frame, context);
}

void Z38EventSpect(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)
{
    evt::RecordPayload<Z38_live_meas_data>::decode(kZ38ModelId, frame, context);
}

} // namespace detail

// ---- Z91 ----

Z91Protocol::Z91Protocol()
{
    // Makes the pointer type known by name, so that spectrumData can be delivered through a queued
    // connection between threads.
    qRegisterMetaType<std::shared_ptr<Z91_live_meas_data>>("std::shared_ptr<Z91_live_meas_data>");
}

void Z91Protocol::bind(int connId, QThread* worker)
{
    // The base is bound before the hook is set, since a frame may reach the decoder as soon as the
    // hook exists.
    Protocol::bind(connId, worker);
    ZXX_hook_async_event(connId, z91::kEventLive, &detail::Z91EventSpect);
}

bool Z91Protocol::receiveData(QVariant& data) { return evt::emitRecord(this, data, &Z91Protocol::spectrumData); }

bool Z91Protocol::getParams(Z91_params& p) { return run<Z91_Get_Params>(connId_, &p); }
bool Z91Protocol::setParams(Z91_params& p) { return run<Z91_Set_Params>(connId_, static_cast<const Z91_params*>(&p)); }
bool Z91Protocol::getStatus(Z91_status& s) { return run<Z91_Get_Status>(connId_, &s); }
bool Z91Protocol::getMeasLogEntryList(int v, Z91_entry_table_rec* list)
{
    return run<Z91_Get_Meas_Log_Entry_List>(connId_, uint32_t(v), list);
}
bool Z91Protocol::clearLogs() { return run<Z91_Clear_Logs>(connId_, kClearAll); }
// The reply is written to v after a failed call too, so the result has to be checked before v is
// used.
bool Z91Protocol::measure(int& v) { return wrap::runInto<Z91_Measure, int32_t>(connId_, v); }
bool Z91Protocol::getState(int* s) { return run<Z91_Get_State>(connId_, s); }
bool Z91Protocol::setState(int s) { return run<Z91_Set_State>(connId_, uint32_t(s)); }
bool Z91Protocol::sendEvent(int e) { return run<Z91_Send_Event>(connId_, uint32_t(e)); }
bool Z91Protocol::getMemoryUsage(unsigned int& count, unsigned char* text)
{
    // The caller gives no buffer size: text must have room for kTwinMemoryText bytes, the size
    // passed to the command.
    return run<Z91_Memory_Usage>(connId_, &count, reinterpret_cast<char*>(text), kTwinMemoryText);
}
bool Z91Protocol::writeFile(const QString& name, int mode, void* data, int length)
{
    // The temporary UTF-8 array lives until the end of the full expression, so the pointer stays
    // valid for the whole call.
    return run<Z91_Write_File>(connId_, name.toUtf8().constData(), mode, static_cast<const void*>(data), length);
}
bool Z91Protocol::getModelRev(int* r) { return run<Z91_get_model_rev>(connId_, r); }
bool Z91Protocol::setModelRev(int r) { return run<Z91_set_model_rev>(connId_, uint32_t(r)); }
bool Z91Protocol::getMeasLogEntry(int index, Z91_meas_log_entry* e)
{
    return run<Z91_Get_Meas_Log_Entry>(connId_, uint32_t(index), uint32_t(0), e);
}
// A single command with a fixed last argument of 1 covers the entry here, while
// Z38Protocol::deleteEntry goes file by file.
bool Z91Protocol::deleteEntry(int index) { return run<Z91_Delete_Entry>(connId_, uint32_t(index), uint32_t(1)); }
bool Z91Protocol::getNoteInfo(int v, int& info)
{
    int32_t reply = 0;
    const bool ok = run<Z91_Get_Note_Info>(connId_, uint32_t(v), &reply);
    // Assigned whatever the status was, so info does not keep its earlier value after a failure.
    info = reply;
    return ok;
}
bool Z91Protocol::getNote(int first, void* buffer, int second, int third, int* received)
{
    return run<Z91_Get_Note>(connId_, first, buffer, second, third, received);
}
bool Z91Protocol::readFile(const QString& name, void* buffer, int offset, int length, int* received)
{
    return run<Z91_Read_File>(connId_, name.toUtf8().constData(), buffer, offset, length, received);
}

// ---- Z38 ----

Z38Protocol::Z38Protocol()
{
    qRegisterMetaType<std::shared_ptr<Z38_live_meas_data>>("std::shared_ptr<Z38_live_meas_data>");
}

void Z38Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
    ZXX_hook_async_event(connId, z38::kEventLive, &detail::Z38EventSpect);
}

bool Z38Protocol::receiveData(QVariant& data) { return evt::emitRecord(this, data, &Z38Protocol::spectrumData); }

bool Z38Protocol::getParams(Z38_params& p) { return run<Z38_Get_Params>(connId_, &p); }
bool Z38Protocol::setParams(Z38_params& p) { return run<Z38_Set_Params>(connId_, static_cast<const Z38_params*>(&p)); }
bool Z38Protocol::getStatus(Z38_status& s) { return run<Z38_Get_Status>(connId_, &s); }
bool Z38Protocol::getMeasLogEntryList(int v, Z38_entry_table_rec* list)
{
    return run<Z38_Get_Meas_Log_Entry_List>(connId_, uint32_t(v), list);
}
bool Z38Protocol::clearLogs() { return run<Z38_Clear_Logs>(connId_, kClearAll); }
bool Z38Protocol::measure(int& v) { return wrap::runInto<Z38_Measure, int32_t>(connId_, v); }
bool Z38Protocol::getState(int* s) { return run<Z38_Get_State>(connId_, s); }
bool Z38Protocol::setState(int s) { return run<Z38_Set_State>(connId_, uint32_t(s)); }
bool Z38Protocol::sendEvent(int e) { return run<Z38_Send_Event>(connId_, uint32_t(e)); }
bool Z38Protocol::getMemoryUsage(unsigned int& count, unsigned char* text)
{
    return run<Z38_Memory_Usage>(connId_, &count, reinterpret_cast<char*>(text), kTwinMemoryText);
}
bool Z38Protocol::writeFile(const QString& name, int mode, unsigned char* data, int length)
{
    return run<Z38_Write_File>(connId_, name.toUtf8().constData(), mode, static_cast<const void*>(data), length);
}
// Goes through the common Z29 command, where the Z91 has its own. A null r is allowed and just
// drops the revision; otherwise *r is written after a failure too.
bool Z38Protocol::getModelRev(int* r)
{
    uint32_t revision = 0;
    const bool ok = Z29_get_model_rev(connId_, &revision, 1) == 0;
    if (r)
        *r = int(revision);
    return ok;
}
bool Z38Protocol::setModelRev(int r) { return Z29_set_model_rev(connId_, uint32_t(r), 1) == 0; }
bool Z38Protocol::getMeasId(int* id) { return run<Z38_get_meas_id>(connId_, id); }
bool Z38Protocol::setMeasId(int id) { return run<Z38_set_meas_id>(connId_, uint32_t(id)); }
bool Z38Protocol::getScreen(unsigned char* screen)
{
    return run<Z38_Get_Screen>(connId_, reinterpret_cast<Z38_screen*>(screen));
}
bool Z38Protocol::fileInfo(const QString& name, int& size)
{
    return run<Z38_File_Info>(connId_, name.toUtf8().constData(), &size);
}

// Builds the device path of an entry's file. The index is padded with zeros to at least four
// digits: 7 as a Measurement gives meas/meas0007.dat, while 12345 keeps its five digits.
QString Z38Protocol::filename(FileType type, int index)
{
    const QString number = QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
    switch (type) {
    case Measurement:
        // Index -1 is special for measurements alone, so getMeasLogEntry with -1 reads
        // meas/last.dat.
        return index == -1 ? QStringLiteral("meas/last.dat") : QStringLiteral("meas/meas%1.dat").arg(number);
    case VoiceNote:
        return QStringLiteral("notes/rec%1.wav").arg(number);
    case Auxiliary:
    // Both auxiliary types share one name, so deleteEntry needs to list just one of them.
    case Auxiliary2:
        return QStringLiteral("aux/aux%1.dat").arg(number);
    }
    // Reached for a type value outside the four enumerators, which the int-based enum permits.
    return {};
}

// The buffer must hold length bytes. An early end of the file still returns true, so a caller that
// needs the full amount must compare received with length. A length of 0 or less sends no request
// and returns true.
bool Z38Protocol::readFile(const QString& name, unsigned char* buffer, int offset, int length, int* received)
{
    // Cleared first and updated after each piece, so the count is right at every return.
    if (received)
        *received = 0;
    const QByteArray utf8 = name.toUtf8();
    std::vector<unsigned char> chunk(kTwinMaxPiece);
    int have = 0;
    while (have < length) {
        int n = 0;
        // A full kChunk is requested even when less is wanted, so the data goes through chunk and
        // not straight into the caller's buffer.
        if (Z38_Read_File(connId_, utf8.constData(), chunk.data(), offset + have, z38::kChunk, &n, 1) != 0)
            return false;
        if (n <= 0)
            break;
        // Drops the surplus of the last piece. With 450-byte pieces and a length of 4063, nine
        // full pieces give 4050 bytes and the tenth adds at most 13.
        const int keep = std::min(n, length - have);
        std::copy_n(chunk.data(), keep, buffer + have);
        have += keep;
        if (received)
            *received = have;
    }
    return true;
}

bool Z38Protocol::getMeasLogEntry(int index, Z38_meas_log_entry& entry)
{
    int received = 0;
    const int size = int(sizeof entry.bytes);
    if (!readFile(filename(Measurement, index), entry.bytes, 0, size, &received))
        return false;
    // Needed because readFile also returns true for a short file. After a false result the entry
    // may be partly filled.
    return received == size;
}

bool Z38Protocol::deleteEntry(int index)
{
    bool any = false;
    // The command stands left of ||, so it is sent for all three names; with any on the left, the
    // first success would skip the rest. Deleting is a write with kModeDelete, no data and length
    // 0.
    for (FileType t : {Measurement, VoiceNote, Auxiliary})
        any = run<Z38_Write_File>(connId_, filename(t, index).toUtf8().constData(), kModeDelete,
                                  static_cast<const void*>(nullptr), 0)
              || any;
    return any;
}
