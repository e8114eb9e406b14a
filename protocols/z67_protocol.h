#pragma once
// Protocol object of the Z67 handheld spectrometer (model id 12): the
// family's wrappers over the Z67 command set (handheld_wrappers.h: true
// when the command's status is 0, saveCalibLog the other way round), the 16
// event decoders hooked at bind, and receiveData turning the posted
// payloads into its 21 signals. Events, signals and dispatch are the ones it
// shares with the Z35 (z67_family.h).

#include <QMetaType>

#include <memory>

#include "protocols/z67_family.h"

Q_DECLARE_METATYPE(std::shared_ptr<Z67_spectrum_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_keyboard_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_total_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_pulse_data>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_status>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_progress_indication>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_assay_results>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_identify_results>)
Q_DECLARE_METATYPE(std::shared_ptr<Z67_message_event>)

class Z67Protocol : public Z67FamilyProtocol<Z67Protocol, Z67Family> {
    Q_OBJECT
public:
    Z67Protocol() = default;

signals:
    Z67_FAMILY_SIGNALS(Z67)
};
