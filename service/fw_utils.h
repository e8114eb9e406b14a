#pragma once
// Firmware containers (".kpt"): a 72-byte header (device/kpt_format.h)
// followed by the payload, which may be stored scrambled. The units undo the
// scramble themselves; the program only checks and forwards the payload.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "device/kpt_format.h"

class InputFile;
class QDataStream;

// Block numbers travel as 16 bits and the smallest block a unit asks for is
// 65 bytes: no unit takes an image larger than 65,536 such blocks, and no
// larger image is made into a container.
inline constexpr qint64 kKptLargestImage = qint64(65536) * 65;

// Reads a container into `buffer`, which the caller sizes beforehand; the
// payload goes to its start as stored, the rest is 0xFF. Both checks are
// computed over the whole buffer. False when the file cannot be opened or is
// not a plain file (a fifo or a device is never waited for), is shorter than
// the header, declares more payload than the buffer holds (the buffer is
// then untouched) or a check differs.
bool loadKPT(const QString& path, KPTHeader& header, QByteArray& buffer);
// The same in two steps on an opened file, for a caller that decides on the
// header before it sizes the buffer: the header (false when the file is
// shorter), then the payload that follows it and the checks.
bool readKPTHeader(InputFile& file, KPTHeader& header);
bool readKPTPayload(InputFile& file, const KPTHeader& header, QByteArray& buffer);

// Writes a container from a raw image. `size`: payload length, -1 for the
// image's own length; a longer size pads with 0xFF, a shorter one cuts the
// image. `stamp` is the creation time written into the header (invalid: now,
// local time). The image must be a plain file of at most kKptLargestImage
// bytes, read to its end. The output is written whole or not at all, only
// at a free name or in place of a plain file that is not the image by any
// name, never through a symbolic link; that is checked before the image is
// read. False, with `error` (when given) telling why, when the image cannot
// be read, the output may not be written or cannot be written completely.
bool createKPT(const QString& outPath, const QString& imagePath, unsigned deviceType,
               const QString& target, unsigned major, unsigned minor, bool scramble, int size,
               const QDateTime& stamp = QDateTime(), QString* error = nullptr);
// The same from an image already opened.
bool createKPT(const QString& outPath, InputFile& image, unsigned deviceType, const QString& target,
               unsigned major, unsigned minor, bool scramble, int size, const QDateTime& stamp = QDateTime(),
               QString* error = nullptr);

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
