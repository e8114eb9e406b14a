#pragma once
// Firmware containers (".kpt"): a 72-byte header (device/kpt_format.h)
// followed by the payload, which may be stored scrambled. The units undo the
// scramble themselves; the program only checks and forwards the payload.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "device/kpt_format.h"

class QDataStream;

// Reads a container into `buffer`, which the caller sizes beforehand; the
// payload goes to its start as stored, the rest is 0xFF. Both checks are
// computed over the whole buffer. False when the file cannot be opened, is
// shorter than the header, declares more payload than the buffer holds (the
// buffer is then untouched) or a check differs.
bool loadKPT(const QString& path, KPTHeader& header, QByteArray& buffer);

// Writes a container from a raw image. `size`: payload length, -1 for the
// image's own length; a longer size pads with 0xFF, a shorter one cuts the
// image. `stamp` is the creation time written into the header (invalid: now,
// local time). False when the image cannot be read or the output cannot be
// written completely.
bool createKPT(const QString& outPath, const QString& imagePath, unsigned deviceType,
               const QString& target, unsigned major, unsigned minor, bool scramble, int size,
               const QDateTime& stamp = QDateTime());

bool isKPTEncrypted(const KPTHeader& header);

// The target names of the units that take firmware: main board, segment,
// stepper driver. A container fits a unit when its target name contains the
// unit's.
inline constexpr const char* kKptUnitTargets[] = {"VOS-MB", "VOS-DSP", "VOS-STP"};
// True when the target name fits one of the units.
bool kptTargetFitsAUnit(const QString& target);

// The target name: UTF-8 up to its first zero byte, never beyond its 20 bytes.
QString kptTarget(const KPTHeader& header);
// "major.minor".
QString kptVersion(const KPTHeader& header);

// XOR of the whole little-endian words of `data` (a 1-3 byte tail belongs to
// no word); with `unmask` each word is first combined with its word mask.
quint32 kptXorWords(const char* data, qint64 size, bool unmask);

// The raw 72 header bytes, no byte-order conversion, no length prefix.
QDataStream& operator<<(QDataStream& out, const KPTHeader& header);
QDataStream& operator>>(QDataStream& in, KPTHeader& header);
