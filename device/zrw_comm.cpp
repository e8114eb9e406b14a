// A probe and rule kept apart from the identification chain.
#include "device/zrw_comm.h"

#include "device/utils.h"
#include "device/zpf_comm.h"
#include "device/zxx_comm.h"

int ZRW_probe(int id)
{
    return ZXX_send_cmd(id, 47788, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 1000, 0);
}

int ZRW_test_probe(int, const ZXX_frame* frame, uint32_t* model_id)
{
    if (model_id)
        *model_id = ZPF_MODEL_ZRW;
    return frame && frame->id == 48788 && frame->length == 5 && utils_get_u32(frame->data) == 1
               ? 1
               : 0;
}
