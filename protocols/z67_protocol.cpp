/*
 * Expands the family macro that defines the Z67 decoders and hook list.
 */
#include "protocols/z67_protocol.h"

Z67_FAMILY_DEFINE_EVENTS(Z67);
