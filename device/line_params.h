#pragma once
// The line settings a serial-style transport (a tty, an FTDI adapter) takes
// at set_params and applies at its next connect.

#include <cstddef>

#include "device/utils.h"

struct line_params {
    int baud = 0;
    int data_bits = 8;
    int stop_code = 0;
    int parity = 0;
    int flow = 0;
};

// Stores the connection id, the port's address (cut to the context's field)
// and the line settings in a transport context with the members `id` and
// `line`; -1 without a context or an address.
template <class Ctx, std::size_t N>
int line_params_store(void* context, char (Ctx::*address_field)[N], int id, const char* address,
                      const line_params& line)
{
    if (!context || !address)
        return -1;
    auto* c = static_cast<Ctx*>(context);
    c->id = id;
    utils_strlcpy(c->*address_field, address, N);
    c->line = line;
    return 0;
}
