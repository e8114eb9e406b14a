/*
 * Instantiates the Z46's event decoders and its list of nine hooks.
 */
#include "protocols/z46_protocol.h"

Z58_FAMILY_DEFINE_EVENTS(Z46);
