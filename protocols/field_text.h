#pragma once
// Text of a fixed-size field of a device record or reply: the bytes up to
// the first zero byte, never beyond the field, read as UTF-8.

#include <QByteArray>
#include <QString>

#include <cstddef>

inline QString fieldText(const char* text, size_t size)
{
    return QString::fromUtf8(text, static_cast<qsizetype>(qstrnlen(text, size)));
}
