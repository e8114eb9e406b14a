#pragma once
// Protocol object of the Z58 handheld spectrometer (model id 15). It is built from
// the one source it shares with the Z46 (z58_family.h); this class adds only
// its signals (declared once, in z58_family.h). Its decoders post with its own model id.

#include "protocols/z58_family.h"

class Z58Protocol : public Z58FamilyProtocol<Z58Protocol, Z58Family> {
    Q_OBJECT
public:
    Z58Protocol() = default;

signals:
    Z58_FAMILY_SIGNALS(Z58)
};
