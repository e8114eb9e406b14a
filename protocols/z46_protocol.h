#pragma once
// Protocol object of the Z46 handheld spectrometer (model id 21). It is built from
// the one source it shares with the Z58 (z58_family.h); this class adds only
// its signals (declared once, in z58_family.h). Its decoders post with its own model id.

#include "protocols/z58_family.h"

class Z46Protocol : public Z58FamilyProtocol<Z46Protocol, Z46Family> {
    Q_OBJECT
public:
    Z46Protocol() = default;

signals:
    Z58_FAMILY_SIGNALS(Z46)
};
