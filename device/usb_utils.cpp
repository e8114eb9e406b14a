// USB arrival watcher: not available in this build yet. Registering
// succeeds and the watcher never reports anything.
#include "device/usb_utils.h"

usb_event_reg_t usb_event_reg_rec;

int usb_register(usb_event_reg_t* record, usb_event_callback_t callback, void* context)
{
    if (!record)
        return -1;
    record->callback = callback;
    record->context = context;
    record->running = 1;
    return 0;
}

int usb_deregister(usb_event_reg_t* record)
{
    if (!record)
        return -1;
    record->running = 0;
    record->callback = nullptr;
    record->context = nullptr;
    return 0;
}
