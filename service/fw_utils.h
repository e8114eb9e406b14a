#pragma once
// Firmware containers (".kpt"): a 72-byte header (device/kpt_format.h)
// followed by the payload, which may be stored scrambled. The units undo the
// scramble themselves; the program only checks and forwards the payload.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <iterator>

#include "device/kpt_format.h"

class InputFile;
class QDataStream;

// Block numbers travel as 16 bits and the smallest block a unit asks for is
// 65 bytes: no unit takes an image larger than 65,536 such blocks, and no
// larger image is made into a container.
inline constexpr qint64 kKptLargestImage = qint64(65536) * 65;
// The image of the main board and of the stepper drivers: the most either takes.
inline constexpr int kKptFixedImageSize = 262144;

// The units that take firmware, in the order of the upgrade dialog's kinds:
// main board, segment, stepper driver. A container is for a unit when its
// target name, as stored, contains the unit's; the unit takes an image of
// at most `largestImage` bytes. The upgrade dialog and the container tool
// judge by this one table.
struct KptUnit {
    const char* target;
    qint64 largestImage;
};
inline constexpr KptUnit kKptUnits[] = {
    {"VOS-MB", kKptFixedImageSize},
    {"VOS-DSP", kKptLargestImage},
    {"VOS-STP", kKptFixedImageSize},
};
inline constexpr int kKptUnitCount = int(std::size(kKptUnits));
static_assert(kKptFixedImageSize <= kKptLargestImage, "every unit's image fits the block numbers");

// Whether a container of the target name (as stored) is for unit `unit`
// (an index into kKptUnits; false for any other).
bool kptTargetIsFor(const QString& storedTarget, int unit);
// The most image bytes a unit of the target name (as stored) takes: the
// largest of the units it is for; 0 when it is for none.
qint64 kptLargestImageFor(const QString& storedTarget);
// The target name as a container stores it: its first 20 UTF-8 bytes, up
// to a zero byte (what kptTarget() reads back).
QString kptStoredTarget(const QString& target);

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
// image, and only the first `size` bytes of the image are read. `stamp` is
// the creation time written into the header (invalid: now, local time). The
// image must be a plain file; without `size` it is read whole and may be at
// most kKptLargestImage bytes. What is read is exactly the bytes the image
// held when it was opened (with `size`, as many of them as it asks for). An
// image that changes while it is read (it ends sooner or goes on, changes
// its size or modification time, or another file is put under its name)
// gives no container. Which unit takes the container is the caller's
// concern. The output is written as ToolOutput writes (service/tool_output.h):
// whole or not at all, only at a free name or in place of a plain file that
// is not the image by any name, never through a symbolic link; that is
// checked before the image is read. False, with `error` (when given) telling
// why, when the image cannot be read or changed, the output may not be
// written or cannot be written completely.
bool createKPT(const QString& outPath, const QString& imagePath, unsigned deviceType,
               const QString& target, unsigned major, unsigned minor, bool scramble, int size,
               const QDateTime& stamp = QDateTime(), QString* error = nullptr);
// The same from an image already opened.
bool createKPT(const QString& outPath, InputFile& image, unsigned deviceType, const QString& target,
               unsigned major, unsigned minor, bool scramble, int size, const QDateTime& stamp = QDateTime(),
               QString* error = nullptr);

bool isKPTEncrypted(const KPTHeader& header);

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
