// Message channel command.
#include "device/zkb_comm.h"

#include "device/zxx_comm.h"

int ZKB_send_msg(int id, const ZKB_message* message)
{
    if (!message)
        return -1;
    // Capped before the 4-byte length field is added: a length of 5000 gives 4092, so 4096 bytes.
    uint32_t text = message->length < ZKB_MAX_TEXT ? message->length : ZKB_MAX_TEXT;
    return ZXX_send_cmd(id, 0xBEEE, 0, message, int(text + 4), nullptr, 0, nullptr, nullptr,
                        nullptr, 1000, 0);
}
