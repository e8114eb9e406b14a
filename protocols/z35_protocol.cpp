/*
 * Defines the Z35's event code through the family macro and sends its one extra command.
 */
#include "protocols/z35_protocol.h"

Z67_FAMILY_DEFINE_EVENTS(Z35);

bool Z35Protocol::setScreenshot(int value) { return runInt<Z35_set_screenshot>(value); }
