#pragma once
// Protocol object of the command set every device of the family answers:
// identity, firmware version, clock, restart, external flash and firmware
// flashing. It has no events of its own.

#include <QDateTime>
#include <QString>

#include <cstdint>

#include "protocols/protocol.h"

class Z29Protocol : public Protocol {
public:
    struct Revision {
        uint32_t value = 0;
    };

    int type() const override { return 3; }

    QString getSerial() const;
    bool setSerial(const QString& serial) const;
    bool getModelRev(Revision& revision) const;  // unchanged on failure
    bool setModelRev(const Revision& revision) const;
    QString getFWVersion() const;
    bool getTime(QDateTime& time) const;         // unchanged on failure
    bool setTime(const QDateTime& time) const;
    bool restart() const;                        // sent without waiting
    bool readExtFlash(short block, unsigned char* data) const;
    bool eraseExtFlash(int& result) const;       // 0 on failure
    bool writeExtFlash(short block, const unsigned char* data, unsigned length) const;
    bool flashFW(bool flag, unsigned value) const;
};
