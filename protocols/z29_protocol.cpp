/*
 * Wraps the common command set in const methods that use nothing but the bound connection id.
 * Methods that return bool report status 0 as true, while the two that return text ignore the
 * status and convert a buffer that was zeroed beforehand.
 */
#include "protocols/z29_protocol.h"

#include <algorithm>
#include <cstring>

#include "device/z29_comm.h"
#include "protocols/field_text.h"

namespace {
// Passed last to the commands here except restart, which takes no such flag.
constexpr int kWait = 1;
} // namespace

QString Z29Protocol::getSerial() const
{
    // The buffer is larger than the 8 bytes that are turned into text, and starts zeroed in case
    // the call writes nothing.
    char serial[16] = {};
    Z29_get_serial(connId_, serial, kWait);
    return fieldText(serial, 8);
}

bool Z29Protocol::setSerial(const QString& serial) const
{
    // Shorter serials are padded with zeros and longer ones cut: "AB12" fills 4 bytes and leaves 4
    // zeros. A serial of 8 bytes has no closing zero.
    char text[8] = {};
    QByteArray utf8 = serial.toUtf8();
    std::memcpy(text, utf8.constData(), std::min<size_t>(sizeof text, utf8.size()));
    return Z29_set_serial(connId_, text, kWait) == 0;
}

bool Z29Protocol::getModelRev(Revision& revision) const
{
    uint32_t value = 0;
    if (Z29_get_model_rev(connId_, &value, kWait) != 0)
        return false;
    revision.value = value;
    return true;
}

bool Z29Protocol::setModelRev(const Revision& revision) const
{
    return Z29_set_model_rev(connId_, revision.value, kWait) == 0;
}

QString Z29Protocol::getFWVersion() const
{
    char version[8] = {};
    Z29_get_fw_version(connId_, version, kWait);
    return fieldText(version, sizeof version);
}

bool Z29Protocol::getTime(QDateTime& time) const
{
    Z29_time t{};
    if (Z29_get_time(connId_, &t, kWait) != 0)
        return false;
    // The device fields are taken as local time, with milliseconds set to 0.
    time = QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, 0));
    return true;
}

bool Z29Protocol::setTime(const QDateTime& time) const
{
    const QDate d = time.date();
    const QTime c = time.time();
    Z29_time t{d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second()};
    return Z29_set_time(connId_, &t, kWait) == 0;
}

bool Z29Protocol::restart() const
{
    return Z29_restart(connId_) == 0;
}

bool Z29Protocol::readExtFlash(short block, unsigned char* data) const
{
    // The cast restores block numbers above 32767, which a short holds as negative: -25536 becomes
    // 40000. No size is passed, so data must have room for a whole block.
    return Z29_read_ext_flash(connId_, static_cast<uint16_t>(block), data, kWait) == 0;
}

bool Z29Protocol::eraseExtFlash(int& result) const
{
    int32_t value = 0;
    int rc = Z29_erase_ext_flash(connId_, &value, kWait);
    result = rc == 0 ? value : 0;
    return rc == 0;
}

bool Z29Protocol::writeExtFlash(short block, const unsigned char* data, unsigned length) const
{
    return Z29_write_ext_flash(connId_, static_cast<uint16_t>(block), data,
                               static_cast<int>(length), kWait) == 0;
}

bool Z29Protocol::flashFW(bool flag, unsigned value) const
{
    return Z29_flash_FW(connId_, flag ? 1u : 0u, value, kWait) == 0;
}
