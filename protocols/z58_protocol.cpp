/*
 * Expands the family macro that defines the Z58 decoders and hook list.
 */
#include "protocols/z58_protocol.h"

Z58_FAMILY_DEFINE_EVENTS(Z58);
