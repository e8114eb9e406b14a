/*
 * Builds, reads and checks KPT containers, each a raw KPTHeader followed directly by its payload.
 * createKPT() fits the image to the wanted length, takes a checksum, masks the words if asked and
 * takes a second checksum. Reading goes the other way on one open file, readKPTHeader() first and
 * then readKPTPayload(), which recomputes both checksums but leaves the payload masked as stored.
 * The remaining functions decode header fields and match a stored target name against the table of
 * units.
 */
#include "service/fw_utils.h"

#include <QDataStream>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/input_file.h"
#include "service/tool_output.h"

namespace {

// Assembles the word from bytes, lowest first, so the result depends neither on the host's byte
// order nor on alignment: 01 02 00 00 gives 0x0201, or 513.
quint32 wordAt(const char* data, qint64 i)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data) + 4 * i;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Stores the target name's first 20 UTF-8 bytes, zero-padded (the field is
// zero beforehand).
void putTarget(KPTHeader& h, const QString& target)
{
    const QByteArray t = target.toUtf8();
    std::memcpy(h.target, t.constData(), qMin(size_t(t.size()), sizeof h.target));
}

// The inverse of wordAt(), with the same byte order.
void putWordAt(char* data, qint64 i, quint32 w)
{
    auto* p = reinterpret_cast<unsigned char*>(data) + 4 * i;
    for (int b = 0; b < 4; ++b)
        p[b] = static_cast<unsigned char>(w >> (8 * b));
}

} // namespace

// XORs the whole 32-bit words together: 5 and 3 give 6, and no words give 0. One to three bytes
// left at the end are not covered, so 10 bytes count as two words. With `unmask` the mask is
// removed on the fly, which yields the plain checksum of masked data without changing it.
quint32 kptXorWords(const char* data, qint64 size, bool unmask)
{
    quint32 x = 0;
    const qint64 words = size / 4;
    for (qint64 i = 0; i < words; ++i)
        x ^= wordAt(data, i) ^ (unmask ? kptWordMask(static_cast<uint32_t>(i)) : 0u);
    return x;
}

// The caller sizes `buffer` beforehand. When only the payload fails, `header` has already been
// filled in.
bool loadKPT(const QString& path, KPTHeader& header, QByteArray& buffer)
{
    InputFile file;
    QString error;
    if (!file.open(path, &error) || !readKPTHeader(file, header))
        return false;
    return readKPTPayload(file, header, buffer);
}

bool readKPTHeader(InputFile& file, KPTHeader& header)
{
    // Read into a local copy, so a file too short for a header leaves the caller's header
    // untouched.
    KPTHeader h{};
    QString error;
    if (file.readUpTo(reinterpret_cast<char*>(&h), sizeof h, &error) != qint64(sizeof h))
        return false;
    header = h;
    return true;
}

bool readKPTPayload(InputFile& file, const KPTHeader& h, QByteArray& buffer)
{
    // The buffer's size is the room available; it is never enlarged to fit a longer payload.
    if (quint32(buffer.size()) < h.length)
        return false;
    // Whatever the payload does not cover stays 0xFF. The checksums below run over the whole
    // buffer, fill included, so its size takes part in the result.
    buffer.fill(char(0xFF));
    QString error;
    if (h.length > 0 && file.readUpTo(buffer.data(), h.length, &error) < 0)
        return false;
    std::printf("header.len:%u\n", h.length);

    // For an unscrambled container both checksums are the same value, and both header fields must
    // equal it.
    const bool scrambled = isKPTEncrypted(h);
    const quint32 plain = kptXorWords(buffer.constData(), buffer.size(), scrambled);
    const quint32 stored = scrambled ? kptXorWords(buffer.constData(), buffer.size(), false) : plain;
    std::printf("raw_check:%u  header:%u\n", plain, h.plainCheck);
    std::fflush(stdout);
    return plain == h.plainCheck && stored == h.storedCheck;
}

bool createKPT(const QString& outPath, const QString& imagePath, unsigned deviceType,
               const QString& target, unsigned major, unsigned minor, bool scramble, int size,
               const QDateTime& stamp, QString* error)
{
    InputFile image;
    QString problem;
    const bool made = image.open(imagePath, &problem)
                      && createKPT(outPath, image, deviceType, target, major, minor, scramble, size, stamp, &problem);
    // The reason is handed over only on failure, and a caller that does not want it may pass null.
    if (!made && error)
        *error = problem;
    return made;
}

bool createKPT(const QString& outPath, InputFile& image, unsigned deviceType, const QString& target,
               unsigned major, unsigned minor, bool scramble, int size, const QDateTime& stamp, QString* error)
{
    QString problem;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // -1 means the whole image and 0 or more an exact payload length, so only values below -1 are
    // refused.
    if (size < -1)
        return fail(QStringLiteral("%1: a payload of %2 bytes cannot be made").arg(outPath).arg(size));
    ToolOutput output(outPath, QStringLiteral("the container"));
    // Checked against the image's identity before anything is read or written.
    if (!output.check({{image.id(), QStringLiteral("the image")}}, &problem))
        return fail(problem);
    // Exactly the bytes the image held when it was opened (only those the
    // payload holds), and the container must hold one version of the image,
    // as it stays on disk.
    QByteArray payload;
    const bool read = size == -1 ? image.readAll(kKptLargestImage, &payload, &problem,
                                                 QStringLiteral("a unit's firmware image can be"))
                                 : image.readStart(size, &payload, &problem);
    if (!read)
        return fail(problem + QStringLiteral("; no container is made"));
    // Cut or padded to the length asked for.
    const qint64 n = size == -1 ? payload.size() : size;
    // With a size of 8, a 5-byte image gets three bytes of 0xFF and a 12-byte one loses its last
    // four.
    if (n <= payload.size())
        payload.truncate(n);
    else
        payload.append(QByteArray(n - payload.size(), char(0xFF)));

    KPTHeader h{};
    // Must be taken before the masking below, which changes the payload in place.
    h.plainCheck = kptXorWords(payload.constData(), n, false);
    // Masks whole words only, just as kptXorWords() counts them; with 10 bytes the last two stay
    // plain.
    if (scramble)
        for (qint64 i = 0; i < n / 4; ++i)
            putWordAt(payload.data(), i, wordAt(payload.constData(), i) ^ kptWordMask(static_cast<uint32_t>(i)));
    h.storedCheck = kptXorWords(payload.constData(), n, false);

    // Leaves out the literal's terminating zero.
    std::memcpy(h.magic, kKptMagic, sizeof kKptMagic - 1);
    putTarget(h, target);
    h.length = quint32(n);
    h.deviceType = deviceType;
    h.versionMajor = quint8(major);
    h.versionMinor = quint8(minor);
    const QDateTime when = stamp.isValid() ? stamp : QDateTime::currentDateTime();
    const QDate d = when.date();
    const QTime c = when.time();
    // Day, month and year go from the low bits up: 5 March 2024 becomes 0x07E80305. The time is
    // packed likewise from seconds to hours, so 14:30:09 becomes 0x000E1E09.
    h.date = quint32(d.day()) | quint32(d.month()) << 8 | quint32(d.year()) << 16;
    h.time = quint32(c.second()) | quint32(c.minute()) << 8 | quint32(c.hour()) << 16;
    h.flags = scramble ? kKptFlagScrambled : 0u;

    if (!output.write({QByteArrayView(reinterpret_cast<const char*>(&h), sizeof h), payload}, &problem))
        return fail(problem);
    return true;
}

bool isKPTEncrypted(const KPTHeader& header)
{
    return (header.flags & kKptFlagScrambled) != 0;
}

QString kptTarget(const KPTHeader& header)
{
    // A name that fills the whole field has no terminating zero, so the search for the end is
    // bounded by the field size.
    return QString::fromUtf8(header.target, int(strnlen(header.target, sizeof header.target)));
}

QString kptVersion(const KPTHeader& header)
{
    return QStringLiteral("%1.%2").arg(header.versionMajor).arg(header.versionMinor);
}

QDataStream& operator<<(QDataStream& out, const KPTHeader& header)
{
    // Raw bytes bypass the stream's own byte order setting and add no length prefix.
    out.writeRawData(reinterpret_cast<const char*>(&header), sizeof header);
    return out;
}

QDataStream& operator>>(QDataStream& in, KPTHeader& header)
{
    in.readRawData(reinterpret_cast<char*>(&header), sizeof header);
    return in;
}

// The unit's name may stand anywhere within the stored target, in the same letter case. A unit
// number outside the table matches nothing.
bool kptTargetIsFor(const QString& storedTarget, int unit)
{
    return unit >= 0 && unit < kKptUnitCount
           && storedTarget.contains(QLatin1String(kKptUnits[unit].target), Qt::CaseSensitive);
}

// A stored target can match several units; the largest of their limits counts, and 0 means that
// none matched.
qint64 kptLargestImageFor(const QString& storedTarget)
{
    qint64 largest = 0;
    for (int unit = 0; unit < kKptUnitCount; ++unit)
        if (kptTargetIsFor(storedTarget, unit))
            largest = std::max(largest, kKptUnits[unit].largestImage);
    return largest;
}

// Passes the name through a header field and back, giving it as a reader of the container would
// see it: 25 ASCII letters come back as the first 20.
QString kptStoredTarget(const QString& target)
{
    KPTHeader h{};
    putTarget(h, target);
    return kptTarget(h);
}
