#pragma once
// Protocol object of the Z35 handheld spectrometer (model id 23), the
// nearest twin of the Z67: the family's wrappers over the Z35 command set
// (no setBgStab, no getEthernetList; setScreenshot added), and the events,
// signals and dispatch it shares with the Z67 (z67_family.h): 16 event
// decoders hooked at bind, posting with protocol type 23, and receiveData
// turning the payloads into its 21 signals.

#include "protocols/z67_family.h"

class Z35Protocol : public Z67FamilyProtocol<Z35Protocol, Z35Family> {
    Q_OBJECT
public:
    Z35Protocol() = default;

    bool setScreenshot(int value);

signals:
    Z67_FAMILY_SIGNALS(Z35)
};
