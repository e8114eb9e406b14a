/*
 * Passes each call to one device command through the shared run helper, adding little more than
 * conversions of the arguments to the types handed to the command. Records and counts are filled
 * through references or pointers owned by the caller. Apart from that, two static queries answer
 * from a constant table of variants and need neither a connection nor an object.
 */
#include "protocols/z64_protocol.h"

#include "protocols/wrapper_shapes.h"

using wrap::run;

namespace {

// Rows are found by their type value, not by position: 5 and 12 to 15 have no row, and type 16
// sits in the last one.
struct Variant {
    int type;
    const char* name;
    unsigned features;
};

// The family's variants: name and optional features.
constexpr Variant kVariants[] = {
    {0, "LX-510", 0x00}, {1, "LX-515", 0x9B}, {2, "LX-610", 0x9E}, {3, "LX-630", 0xBB},
    {4, "LX-511", 0x0A}, {6, "PW-33", 0x9E},  {7, "PW-88", 0xCA},  {8, "PW-25", 0x00},
    {9, "PW-26", 0x0A},  {10, "HB-34", 0x9B}, {11, "HB-36", 0x9B}, {16, "PW-27", 0x00},
};

// Gives null for a type without a row, which both callers must handle. The pointer refers to the
// constant table, so it stays valid and is not to be freed.
const Variant* variant(int type)
{
    for (const Variant& v : kVariants)
        if (v.type == type)
            return &v;
    return nullptr;
}

} // namespace

void Z64Protocol::bind(int connId, QThread* worker)
{
    Protocol::bind(connId, worker);
}

QString Z64Protocol::getModelName(int type)
{
    const Variant* v = variant(type);
    return v ? QString::fromLatin1(v->name) : QString();
}

// For type 2 (0x9E), asking for 0x06 gives 0x9E & 0x06 = 0x06 and so true; asking for 0x05 gives
// 0x04 and so false. An unlisted type counts as having no features, so it fails for any flag
// within the low 8 bits.
bool Z64Protocol::modelHasFeature(int type, ModelFeats flags)
{
    const unsigned wanted = unsigned(flags) & 0xFF;
    const Variant* v = variant(type);
    const unsigned has = v ? v->features : 0;
    return (has & wanted) == wanted;
}

bool Z64Protocol::getParams(Z64_params& p) { return run<Z64_Get_Params>(connId_, &p); }
bool Z64Protocol::setParams(const Z64_params& p) { return run<Z64_Set_Params>(connId_, &p); }
bool Z64Protocol::getStatus(Z64_status& s) { return run<Z64_Get_Status>(connId_, &s); }
bool Z64Protocol::getScreen(Screen& s) { return run<Z64_Get_Screen>(connId_, &s); }
bool Z64Protocol::getGPSCoords(ZXX_gps_coords& c) { return run<Z64_Get_GPS_Coords>(connId_, &c); }
bool Z64Protocol::getLogList(Z64_log_list& l) { return run<Z64_Get_Log_List>(connId_, &l); }
bool Z64Protocol::setLogList(const Z64_log_list& l) { return run<Z64_Set_Log_List>(connId_, &l); }
// A negative value wraps to a large unsigned one, -1 becoming 0xFFFFFFFF; the same holds for the
// numbers that the entry getters below convert to uint32_t.
bool Z64Protocol::clearLogs(int v) { return run<Z64_Clear_Logs>(connId_, uint32_t(v)); }

bool Z64Protocol::getStabLogNumEntries(int& a, int& b) { return run<Z64_Get_Stab_Log_Num_Entries>(connId_, &a, &b); }
bool Z64Protocol::getAssayLogNumEntries(int& a, int& b) { return run<Z64_Get_Assay_Log_Num_Entries>(connId_, &a, &b); }
bool Z64Protocol::getIdentLogNumEntries(int& a, int& b) { return run<Z64_Get_Ident_Log_Num_Entries>(connId_, &a, &b); }
bool Z64Protocol::getSurveyLogNumEntries(int& a, int& b) { return run<Z64_Get_Survey_Log_Num_Entries>(connId_, &a, &b); }
bool Z64Protocol::getAirSpectLogNumEntries(int& a, int& b)
{
    return run<Z64_Get_AirSpect_Log_Num_Entries>(connId_, &a, &b);
}
bool Z64Protocol::getSpectLogNumEntries(int which, int& a, int& b)
{
    return run<Z64_Get_Spect_Log_Num_Entries>(connId_, which, &a, &b);
}

bool Z64Protocol::getStabLogEntry(int a, int b, int c, Z64_stab_log_entry& e)
{
    return run<Z64_Get_Stab_Log_Entry>(connId_, uint32_t(a), uint32_t(b), uint32_t(c), &e);
}
bool Z64Protocol::getAssayLogEntry(int a, int b, int c, Z64_assay_log_entry& e)
{
    return run<Z64_Get_Assay_Log_Entry>(connId_, uint32_t(a), uint32_t(b), uint32_t(c), &e);
}
bool Z64Protocol::getSpectLogEntry(int a, int b, int c, Z64_spect_log_entry& e)
{
    return run<Z64_Get_Spect_Log_Entry>(connId_, uint32_t(a), uint32_t(b), uint32_t(c), &e);
}
// Unlike the other entry getters, one command is given two records here, and the three numbers
// stay signed.
bool Z64Protocol::getIdentLogEntry(int a, int b, int c, Z64_ident_log_entry* ident, Z64_spect_log_entry* spect)
{
    return run<Z64_Get_Ident_Log_Entry>(connId_, a, b, c, ident, spect);
}
bool Z64Protocol::getSurveyLogEntry(int a, int b, Z64_survey_log_entry& e)
{
    return run<Z64_Get_Survey_Log_Entry>(connId_, uint32_t(a), uint32_t(b), &e);
}
bool Z64Protocol::getAirSpectLogEntry(int a, int b, Z64_airspect_log_entry& e)
{
    return run<Z64_Get_AirSpect_Log_Entry>(connId_, uint32_t(a), uint32_t(b), &e);
}

// The capacity must not exceed the real size of buffer, as it is the only size the command is
// given.
bool Z64Protocol::readNucLib(unsigned short a, unsigned short b, unsigned char* buffer, unsigned long long capacity)
{
    return run<Z64_Read_Nuc_Lib>(connId_, int(a), int(b), buffer, capacity);
}
bool Z64Protocol::writeNucLib(unsigned short index, unsigned short length, unsigned char* data)
{
    return run<Z64_Write_Nuc_Lib>(connId_, int(index), int(length), static_cast<const unsigned char*>(data));
}
bool Z64Protocol::testNucLib() { return run<Z64_Test_Nuc_Lib>(connId_); }
bool Z64Protocol::clearNucLib() { return run<Z64_Clear_Nuc_Lib>(connId_); }

bool Z64Protocol::memoryUsage(int& count, unsigned char* data, unsigned long long length)
{
    // Leaves count untouched as well, since the command that would set it is not run.
    if (!data)
        return false;
    return run<Z64_Memory_Usage>(connId_, &count, data, length);
}
// EventType names no values but has a fixed 32-bit base, so a caller can cast any uint32_t to it.
bool Z64Protocol::sendEvent(EventType e) { return run<Z64_Send_Event>(connId_, uint32_t(e)); }
// The argument means "switch off": true sends 1 and false sends 0.
bool Z64Protocol::offPMT(bool off) { return run<Z64_PMT_Off>(connId_, uint32_t(off ? 1 : 0)); }
