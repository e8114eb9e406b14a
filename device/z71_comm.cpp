// Core logger (model Z71) command set.
//
// Every command of the logger is one row of kCommands: command id, reply
// time-out and the shape of its reply. The public functions only pack their
// arguments into a request and hand the row to transact(), which sends the
// frame through ZXX_send_cmd and checks the reply against the row.

#include "device/z71_comm.h"

#include <algorithm>
#include <cstring>

#include "device/zxx_comm.h"

namespace {

// Tells transact() whether to offer a reply buffer and how strictly to judge the length that comes
// back.
enum class Reply : uint8_t {
    // transact() passes no buffer for these rows, even when the caller waits.
    None,   // nothing expected back
    // Any other length gives Z71_ERR_REPLY_SIZE and leaves the caller's output alone.
    Exact,  // a fixed-size record: the payload must have exactly that size
    // A short reply is no error here, so the caller has to look at the length or clear its buffer
    // beforehand.
    UpTo,   // variable length, at most the given size
};

// The numeric value is the index into kCommands, so a new entry goes before Count and its row goes
// to the same position in the table. Segments and steppers have separate entries for the same wire
// command because their records differ in size.
enum class Op : uint8_t {
    FwVersion, GetSerial, SetSerial, Restart,
    EraseExtFlash, ReadExtFlash, WriteExtFlash, FlashFw,
    GetStatusMb, GetParamsMb, SetParamsMb, GetStatusSteppers, MoveTo, SetEvents,
    GetStatusDsp, GetParamsDsp, SetParamsDsp, GetHv, SetHv, GetGain, SetGain,
    SetStabCntr, SetCorrZeroTemp, GetSpect,
    GetStatusStepper, GetParamsStepper, SetParamsStepper,
    FopCreateDir, FopRemoveDir, FopOpenFile, FopCloseFile, FopReadFile, FopWriteFile,
    FopSeekFile, FopRemoveFile, FopFileInfo,
    Count,
};

// One table row. The id need not be unique: GetStatusDsp and GetStatusStepper both use
// kZ71CmdGetStatus, and the node addressed decides which unit answers.
struct Command {
    Op op;
    uint16_t id;
    uint16_t timeoutMs;
    Reply reply;
    uint16_t replySize;
};

// The sizes are constants in braces, so a record too large for the 16-bit replySize stops the
// build instead of being cut.
constexpr Command kCommands[] = {
    {Op::FwVersion, kZ71CmdFwVersion, 500, Reply::UpTo, 8},
    {Op::GetSerial, kZ71CmdGetSerial, 500, Reply::UpTo, 8},
    {Op::SetSerial, kZ71CmdSetSerial, 1000, Reply::None, 0},
    {Op::Restart, kZ71CmdRestart, 1000, Reply::None, 0},
    {Op::EraseExtFlash, kZ71CmdEraseExtFlash, 20000, Reply::Exact, 4},
    {Op::ReadExtFlash, kZ71CmdReadExtFlash, 100, Reply::Exact, kZ71ExtFlashBlock},
    {Op::WriteExtFlash, kZ71CmdWriteExtFlash, 500, Reply::None, 0},
    {Op::FlashFw, kZ71CmdFlashFw, 300, Reply::None, 0},
    {Op::GetStatusMb, kZ71CmdGetStatusMb, 80, Reply::Exact, sizeof(Z71_status_mb)},
    {Op::GetParamsMb, kZ71CmdGetParamsMb, 2000, Reply::Exact, sizeof(Z71_params_mb)},
    {Op::SetParamsMb, kZ71CmdSetParamsMb, 500, Reply::None, 0},
    {Op::GetStatusSteppers, kZ71CmdGetStatusSteppers, 80, Reply::Exact, sizeof(Z71_status_steppers)},
    {Op::MoveTo, kZ71CmdMoveTo, 30, Reply::Exact, sizeof(uint64_t)},
    {Op::SetEvents, kZ71CmdSetEvents, 30, Reply::None, 0},
    {Op::GetStatusDsp, kZ71CmdGetStatus, 80, Reply::Exact, sizeof(Z71_status_dsp)},
    {Op::GetParamsDsp, kZ71CmdGetParams, 30, Reply::Exact, sizeof(Z71_params_dsp)},
    {Op::SetParamsDsp, kZ71CmdSetParams, 500, Reply::None, 0},
    {Op::GetHv, kZ71CmdGetHv, 30, Reply::Exact, 3 * sizeof(float)},
    {Op::SetHv, kZ71CmdSetHv, 30, Reply::None, 0},
    {Op::GetGain, kZ71CmdGetGain, 30, Reply::Exact, 3 * sizeof(float)},
    {Op::SetGain, kZ71CmdSetGain, 30, Reply::None, 0},
    {Op::SetStabCntr, kZ71CmdSetStabCntr, 30, Reply::None, 0},
    {Op::SetCorrZeroTemp, kZ71CmdSetCorrZeroTemp, 30, Reply::None, 0},
    {Op::GetSpect, kZ71CmdGetSpect, 1000, Reply::Exact, sizeof(Z71_spect)},
    {Op::GetStatusStepper, kZ71CmdGetStatus, 80, Reply::Exact, sizeof(Z71_status_stepper)},
    {Op::GetParamsStepper, kZ71CmdGetParams, 30, Reply::Exact, sizeof(Z71_params_stepper)},
    {Op::SetParamsStepper, kZ71CmdSetParams, 500, Reply::None, 0},
    {Op::FopCreateDir, kZ71CmdFopCreateDir, 100, Reply::None, 0},
    {Op::FopRemoveDir, kZ71CmdFopRemoveDir, 100, Reply::None, 0},
    {Op::FopOpenFile, kZ71CmdFopOpenFile, 500, Reply::None, 0},
    {Op::FopCloseFile, kZ71CmdFopCloseFile, 100, Reply::None, 0},
    {Op::FopReadFile, kZ71CmdFopReadFile, 100, Reply::UpTo, 4 + kZ71FileReadMax},
    {Op::FopWriteFile, kZ71CmdFopWriteFile, 500, Reply::Exact, 4},
    {Op::FopSeekFile, kZ71CmdFopSeekFile, 50, Reply::None, 0},
    {Op::FopRemoveFile, kZ71CmdFopRemoveFile, 50, Reply::None, 0},
    {Op::FopFileInfo, kZ71CmdFopFileInfo, 100, Reply::Exact, kZ71FileInfoSize},
};

// The loop catches rows that are swapped or misplaced, and the final comparison catches rows
// missing at the end, which the loop alone would accept.
constexpr bool tableInOrder()
{
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (kCommands[i].op != static_cast<Op>(i))
            return false;
    return std::size(kCommands) == static_cast<size_t>(Op::Count);
}
static_assert(tableInOrder(), "kCommands must list every Op in declaration order");

// Evaluated at compile time to size the buffer in transact(), so a row with a larger reply
// enlarges that buffer by itself.
constexpr size_t largestReply()
{
    size_t n = 0;
    for (const Command& c : kCommands)
        n = std::max<size_t>(n, c.replySize);
    return n;
}

// Little-endian request builder over a caller-owned buffer.
class Request {
public:
    // The buffer is borrowed and must outlive the request. len_ never exceeds cap_, which keeps
    // cap_ - len_ from wrapping below zero.
    Request(uint8_t* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}
    Request& raw(const void* p, size_t n)
    {
        // Data that does not fit is cut without an error: with 12 of 16 bytes used, an 8-byte
        // append stores 4. Callers therefore size their buffers for the largest request.
        n = std::min(n, cap_ - len_);
        // Skipping empty copies lets callers pass a null pointer with length 0, as an empty flash
        // or file write may do.
        if (n)
            std::memcpy(buf_ + len_, p, n);
        len_ += n;
        return *this;
    }
    // The numeric appenders copy the host's own byte order, so the frame is little-endian only on
    // a little-endian host.
    Request& u16(uint16_t v) { return raw(&v, sizeof v); }
    Request& u32(uint32_t v) { return raw(&v, sizeof v); }
    Request& f32(float v) { return raw(&v, sizeof v); }
    Request& zeros(size_t n)
    {
        n = std::min(n, cap_ - len_);
        std::memset(buf_ + len_, 0, n);
        len_ += n;
        return *this;
    }
    const uint8_t* data() const { return buf_; }
    int size() const { return static_cast<int>(len_); }

private:
    uint8_t* buf_;
    size_t cap_;
    size_t len_ = 0;
};

// Sends one command of the table. With Reply::Exact the reply is copied into
// `out` only when its payload has exactly the row's size; with Reply::UpTo
// up to the row's size is copied and its length stored in `out_length`.
int transact(int id, Op op, int node, const void* request, int request_length, void* out,
             int wait, int* out_length = nullptr)
{
    // Direct indexing is valid because the static_assert ties the row order to Op.
    const Command& cmd = kCommands[static_cast<size_t>(op)];
    // Cleared first, so the caller sees 0 after a failure or when it does not wait.
    if (out_length)
        *out_length = 0;
    // Without a wait there is no reply to check: out stays untouched and the result covers only
    // what ZXX_send_cmd reports.
    if (cmd.reply == Reply::None || !wait)
        return ZXX_send_cmd(id, cmd.id, node, static_cast<const uint8_t*>(request), request_length,
                            nullptr, 0, nullptr, nullptr, nullptr, cmd.timeoutMs, wait);

    // The reply lands here first, so a failed transfer or a wrong size cannot leave a half-written
    // record in the caller's memory.
    uint8_t reply[largestReply()];
    int length = 0;
    int rc = ZXX_send_cmd(id, cmd.id, node, static_cast<const uint8_t*>(request), request_length,
                          reply, cmd.replySize, &length, nullptr, nullptr, cmd.timeoutMs, wait);
    if (rc != 0)
        return rc;
    if (cmd.reply == Reply::Exact && length != cmd.replySize)
        return Z71_ERR_REPLY_SIZE;
    if (out && length > 0)
        std::memcpy(out, reply, static_cast<size_t>(length));
    if (out_length)
        *out_length = length;
    return 0;
}

// transact() copies the row's size, not sizeof(Record), so op and Record must belong together; the
// compiler does not check the pair. With wait 0 the record is not filled.
template <class Record>
int getRecord(int id, Op op, int node, Record* out, int wait)
{
    if (!out)
        return -1;
    return transact(id, op, node, nullptr, 0, out, wait);
}

// For commands with built arguments and no wanted reply data. The buffer behind r only has to live
// until this returns.
int send(int id, Op op, int node, const Request& r, int wait)
{
    return transact(id, op, node, r.data(), r.size(), nullptr, wait);
}

// The null check lives here, so the public setters can pass their pointer straight on; sizeof
// *params in those calls does not read through it.
int sendRecord(int id, Op op, int node, const void* record, size_t size, int wait)
{
    if (!record)
        return -1;
    return transact(id, op, node, record, static_cast<int>(size), nullptr, wait);
}

// A path as the directory and remove commands send it: the text and its
// terminator, at most 63 bytes (a longer path loses its terminator).
int sendPath(int id, Op op, int node, const char* path, int wait)
{
    if (!path)
        return -1;
    // The added 1 counts the terminator: "logs" sends 5 bytes, while a 70-character path sends its
    // first 63 characters.
    size_t n = std::min<size_t>(std::strlen(path) + 1, kZ71DirPathMax);
    return transact(id, op, node, path, static_cast<int>(n), nullptr, wait);
}

} // namespace

// ---- Main board ----

int Z71_get_status_mb(int id, Z71_status_mb* status, int wait)
{
    return getRecord(id, Op::GetStatusMb, kZ71NodeMain, status, wait);
}

int Z71_get_params_mb(int id, Z71_params_mb* params, int wait)
{
    return getRecord(id, Op::GetParamsMb, kZ71NodeMain, params, wait);
}

int Z71_set_params_mb(int id, const Z71_params_mb* params, int wait)
{
    return sendRecord(id, Op::SetParamsMb, kZ71NodeMain, params, sizeof *params, wait);
}

int Z71_get_status_steppers(int id, Z71_status_steppers* status, int wait)
{
    return getRecord(id, Op::GetStatusSteppers, kZ71NodeMain, status, wait);
}

// move_id is both input and output: the low 32 bits of its value go out as the fourth word, and
// the 64-bit reply replaces it after success. On failure it keeps the old value.
int Z71_move_to(int id, int node, float distance, float feed_rate, uint32_t mode, uint64_t* move_id,
                int wait)
{
    if (!move_id)
        return -1;
    uint8_t buf[16];
    Request r(buf, sizeof buf);
    r.f32(distance).f32(feed_rate).u32(mode).u32(static_cast<uint32_t>(*move_id));
    uint64_t next = 0;
    int rc = transact(id, Op::MoveTo, node, r.data(), r.size(), &next, wait);
    // Without a wait, next is still 0 and would wipe the caller's id.
    if (rc == 0 && wait)
        *move_id = next;
    return rc;
}

int Z71_set_events(int id, int node, uint32_t mask, int wait)
{
    uint8_t buf[4];
    // The temporary Request lives until the end of the whole call expression, so passing it on by
    // reference is valid.
    return send(id, Op::SetEvents, node, Request(buf, sizeof buf).u32(mask), wait);
}

// ---- Segments ----

int Z71_get_status_dsp(int id, int node, Z71_status_dsp* status, int wait)
{
    return getRecord(id, Op::GetStatusDsp, node, status, wait);
}

int Z71_get_params_dsp(int id, int node, Z71_params_dsp* params, int wait)
{
    return getRecord(id, Op::GetParamsDsp, node, params, wait);
}

int Z71_set_params_dsp(int id, int node, const Z71_params_dsp* params, int wait)
{
    return sendRecord(id, Op::SetParamsDsp, node, params, sizeof *params, wait);
}

// The [3] in the parameter is only a pointer to the compiler; the caller must really supply three
// floats, since a good reply writes all 12 bytes.
int Z71_get_hv_dsp(int id, int node, float hv[3], int wait)
{
    return hv ? transact(id, Op::GetHv, node, nullptr, 0, hv, wait) : -1;
}

int Z71_set_hv_dsp(int id, int node, const float hv[3], int wait)
{
    return sendRecord(id, Op::SetHv, node, hv, 3 * sizeof(float), wait);
}

int Z71_get_gain_dsp(int id, int node, float gain[3], int wait)
{
    return gain ? transact(id, Op::GetGain, node, nullptr, 0, gain, wait) : -1;
}

int Z71_set_gain_dsp(int id, int node, const float gain[3], int wait)
{
    return sendRecord(id, Op::SetGain, node, gain, 3 * sizeof(float), wait);
}

int Z71_set_stab_cntr(int id, int node, uint32_t detector, uint32_t value, int wait)
{
    uint8_t buf[8];
    return send(id, Op::SetStabCntr, node, Request(buf, sizeof buf).u32(detector).u32(value), wait);
}

int Z71_set_corr_zero_temp(int id, int node, const float corr[3], int wait)
{
    return sendRecord(id, Op::SetCorrZeroTemp, node, corr, 3 * sizeof(float), wait);
}

// The request always goes to node 0, and the selector in the payload is the only thing that tells
// spectra apart.
int Z71_get_spect(int id, uint32_t selector, Z71_spect* spectrum, int wait)
{
    if (!spectrum)
        return -1;
    uint8_t buf[4];
    Request r(buf, sizeof buf);
    r.u32(selector);
    return transact(id, Op::GetSpect, 0, r.data(), r.size(), spectrum, wait);
}

// ---- Stepper drivers ----

int Z71_get_status_stepper(int id, int node, Z71_status_stepper* status, int wait)
{
    return getRecord(id, Op::GetStatusStepper, node, status, wait);
}

int Z71_get_params_stepper(int id, int node, Z71_params_stepper* params, int wait)
{
    return getRecord(id, Op::GetParamsStepper, node, params, wait);
}

int Z71_set_params_stepper(int id, int node, const Z71_params_stepper* params, int wait)
{
    return sendRecord(id, Op::SetParamsStepper, node, params, sizeof *params, wait);
}

// ---- Any unit ----

int Z71_get_fw_version(int id, int node, char version[8], int wait)
{
    if (!version)
        return -1;
    // Cleared because the row allows a shorter reply, which then ends in zeros. A full 8-byte
    // reply leaves no terminator, so do not treat version as a C string without a bound.
    std::memset(version, 0, 8);
    return transact(id, Op::FwVersion, node, nullptr, 0, version, wait);
}

// serial needs 16 bytes although the row's reply size is 8: the cleared rest terminates the text.
// A null serial is accepted; the command still runs and only its status comes back.
int Z71_get_serial(int id, int node, char* serial, int wait)
{
    if (serial)
        std::memset(serial, 0, 16);
    char text[8];
    int length = 0;
    int rc = transact(id, Op::GetSerial, node, nullptr, 0, text, wait, &length);
    if (rc == 0 && serial && length > 0)
        std::memcpy(serial, text, static_cast<size_t>(length));
    return rc;
}

int Z71_set_serial(int id, int node, const char serial[8], int wait)
{
    return sendRecord(id, Op::SetSerial, node, serial, 8, wait);
}

// Sent without waiting, so the result says nothing about whether the unit came back up.
int Z71_restart(int id, int node)
{
    return transact(id, Op::Restart, node, nullptr, 0, nullptr, 0);
}

// The erase row allows 20000 ms, the longest time-out in the table, so a waiting caller may block
// that long.
int Z71_erase_ext_flash(int id, int node, uint32_t* value, int wait)
{
    return value ? transact(id, Op::EraseExtFlash, node, nullptr, 0, value, wait) : -1;
}

// data must hold kZ71ExtFlashBlock bytes, the exact reply size of the row. The block number is the
// only request data.
int Z71_read_ext_flash(int id, int node, uint16_t block, uint8_t data[64], int wait)
{
    if (!data)
        return -1;
    uint8_t buf[2];
    Request r(buf, sizeof buf);
    r.u16(block);
    return transact(id, Op::ReadExtFlash, node, r.data(), r.size(), data, wait);
}

int Z71_write_ext_flash(int id, int node, uint16_t block, const uint8_t* data, int length, int wait)
{
    if (length < 0 || length > kZ71ExtFlashWriteMax || (length > 0 && !data))
        return -1;
    // One buffer per thread, so writes from different threads do not mix their data. Each call
    // builds its request from the start, so nothing carries over from the previous one.
    static thread_local uint8_t buf[2 + kZ71ExtFlashWriteMax];
    Request r(buf, sizeof buf);
    // The block number comes first, so length 0 sends just those 2 bytes.
    r.u16(block).raw(data, static_cast<size_t>(length));
    return send(id, Op::WriteExtFlash, node, r, wait);
}

int Z71_flash_FW(int id, int node, uint32_t flag, uint32_t value, int wait)
{
    uint8_t buf[8];
    return send(id, Op::FlashFw, node, Request(buf, sizeof buf).u32(flag).u32(value), wait);
}

// ---- File system ----

int Z71_fop_create_dir(int id, int node, const char* path, int wait)
{
    return sendPath(id, Op::FopCreateDir, node, path, wait);
}

int Z71_fop_remove_dir(int id, int node, const char* path, int wait)
{
    return sendPath(id, Op::FopRemoveDir, node, path, wait);
}

int Z71_fop_remove_file(int id, int node, const char* path, int wait)
{
    return sendPath(id, Op::FopRemoveFile, node, path, wait);
}

int Z71_fop_open_file(int id, int node, const char* path, int mode, int wait)
{
    if (!path)
        return -1;
    // A longer path is cut without an error. The terminator is left out of the count because the
    // request adds its own zeros.
    size_t n = std::min<size_t>(std::strlen(path), kZ71OpenPathMax);
    uint8_t buf[1 + kZ71OpenPathMax + 2];
    Request r(buf, sizeof buf);
    uint8_t m = static_cast<uint8_t>(mode);
    // Mode byte, path, then two zero bytes: "a.txt" gives 1 + 5 + 2 = 8 bytes. The buffer has room
    // for the longest path plus both zeros, so even a cut path is terminated.
    r.raw(&m, 1).raw(path, n).zeros(2);
    return send(id, Op::FopOpenFile, node, r, wait);
}

// No handle is sent here or in the read, write and seek commands; the node is all that identifies
// the open file.
int Z71_fop_close_file(int id, int node, int wait)
{
    return transact(id, Op::FopCloseFile, node, nullptr, 0, nullptr, wait);
}

int Z71_fop_read_file(int id, int node, uint8_t* buffer, uint32_t offset, uint32_t length,
                      uint32_t* count, int wait)
{
    if (count)
        *count = 0;
    if (!buffer && length > 0)
        return -1;
    uint8_t req[8];
    Request r(req, sizeof req);
    r.u32(length).u32(offset);
    uint8_t reply[4 + kZ71FileReadMax];
    int got = 0;
    int rc = transact(id, Op::FopReadFile, node, r.data(), r.size(), reply, wait, &got);
    if (rc != 0)
        return rc;
    // The reply starts with a 4-byte count, so anything shorter cannot be read. If the count says
    // 200 but only 104 bytes arrived, it is lowered to 100.
    if (got < 4)
        return Z71_ERR_REPLY_SIZE;
    uint32_t n;
    std::memcpy(&n, reply, 4);
    n = std::min<uint32_t>(n, static_cast<uint32_t>(got - 4));  // never more than arrived
    std::memcpy(buffer, reply + 4, std::min(n, length));
    if (count)
        *count = n;
    return 0;
}

int Z71_fop_write_file(int id, int node, const uint8_t* data, uint32_t offset, uint32_t length,
                       uint32_t* written, int wait)
{
    if (written)
        *written = 0;
    // Larger data is refused, not split: the caller has to send pieces of at most kZ71FileWriteMax
    // bytes and advance offset itself.
    if (length > kZ71FileWriteMax || (length > 0 && !data))
        return -1;
    uint8_t req[8 + kZ71FileWriteMax];
    Request r(req, sizeof req);
    // Length and offset precede the data, so 5 bytes for offset 100 make a 13-byte request.
    r.u32(length).u32(offset).raw(data, length);
    uint32_t value = 0;
    int rc = transact(id, Op::FopWriteFile, node, r.data(), r.size(), &value, wait);
    // The number comes from the device's reply, so compare it with length to notice a partial
    // write. Without a wait it stays 0.
    if (rc == 0 && written)
        *written = value;
    return rc;
}

int Z71_fop_seek_file(int id, int node, uint32_t position, int wait)
{
    uint8_t buf[4];
    return send(id, Op::FopSeekFile, node, Request(buf, sizeof buf).u32(position), wait);
}

int Z71_fop_file_info(int id, int node, const char* path, uint32_t* size, int wait)
{
    if (size)
        *size = 0;
    if (!path)
        return -1;
    // Cut by the same rule as in sendPath(), which cannot be used here because it discards the
    // reply.
    size_t n = std::min<size_t>(std::strlen(path) + 1, kZ71DirPathMax);
    uint8_t info[kZ71FileInfoSize];
    int rc = transact(id, Op::FopFileInfo, node, path, static_cast<int>(n), info, wait);
    // info is filled only by a successful, awaited reply; in other cases it is uninitialised and
    // must not be read. The size is the first 4 bytes of the record.
    if (rc == 0 && wait && size)
        std::memcpy(size, info, 4);
    return rc;
}
