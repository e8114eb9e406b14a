/*
 * Wraps two raw table commands in plain C arguments, splitting a packed reply into two integers
 * and packing a bounded name into a zeroed record.
 */
#include "device/z75_comm.h"

#include <cstring>

int Z75_get_meas_log_num_entries(int conn, int* first, int* second, int wait)
{
    ctab::TwoI32 reply{};
    const int r = Z75_get_meas_log_num_entries_raw(conn, &reply, wait);
    ctab::splitTwo(reply, first, second);
    return r;
}

int Z75_create_record(int conn, const char* name, int wait)
{
    ctab::Text<8> request{};
    ctab::RecordWriter(request).text(0, 7, ctab::boundedText(name, 7));
    return Z75_create_record_raw(conn, &request, wait);
}
