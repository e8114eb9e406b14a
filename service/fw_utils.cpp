#include "service/fw_utils.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <cstring>

namespace {

quint32 wordAt(const char* data, qint64 i)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data) + 4 * i;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

void putWordAt(char* data, qint64 i, quint32 w)
{
    auto* p = reinterpret_cast<unsigned char*>(data) + 4 * i;
    for (int b = 0; b < 4; ++b)
        p[b] = static_cast<unsigned char>(w >> (8 * b));
}

} // namespace

quint32 kptXorWords(const char* data, qint64 size, bool unmask)
{
    quint32 x = 0;
    const qint64 words = size / 4;
    for (qint64 i = 0; i < words; ++i)
        x ^= wordAt(data, i) ^ (unmask ? kptWordMask(static_cast<uint32_t>(i)) : 0u);
    return x;
}

bool loadKPT(const QString& path, KPTHeader& header, QByteArray& buffer)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    KPTHeader h{};
    if (file.read(reinterpret_cast<char*>(&h), sizeof h) != qint64(sizeof h))
        return false;
    header = h;
    if (quint32(buffer.size()) < h.length)
        return false;
    buffer.fill(char(0xFF));
    if (h.length > 0 && file.read(buffer.data(), h.length) < 0)
        return false;
    file.close();
    std::printf("header.len:%u\n", h.length);

    const bool scrambled = isKPTEncrypted(h);
    const quint32 plain = kptXorWords(buffer.constData(), buffer.size(), scrambled);
    const quint32 stored = scrambled ? kptXorWords(buffer.constData(), buffer.size(), false) : plain;
    std::printf("raw_check:%u  header:%u\n", plain, h.plainCheck);
    std::fflush(stdout);
    return plain == h.plainCheck && stored == h.storedCheck;
}

bool createKPT(const QString& outPath, const QString& imagePath, unsigned deviceType,
               const QString& target, unsigned major, unsigned minor, bool scramble, int size,
               const QDateTime& stamp)
{
    QFile image(imagePath);
    if (!image.open(QIODevice::ReadOnly) || size < -1)
        return false;
    const qint64 s = image.size();
    const qint64 n = size == -1 ? s : size;
    const qint64 r = size == -1 ? s : qMin<qint64>(size, s);
    if (n > qint64(UINT32_MAX))
        return false;
    QByteArray payload(n, char(0xFF));
    if (r > 0 && image.read(payload.data(), r) != r)
        return false;
    image.close();

    KPTHeader h{};
    h.plainCheck = kptXorWords(payload.constData(), n, false);
    if (scramble)
        for (qint64 i = 0; i < n / 4; ++i)
            putWordAt(payload.data(), i, wordAt(payload.constData(), i) ^ kptWordMask(static_cast<uint32_t>(i)));
    h.storedCheck = kptXorWords(payload.constData(), n, false);

    std::memcpy(h.magic, kKptMagic, sizeof kKptMagic - 1);
    const QByteArray t = target.toUtf8();
    std::memcpy(h.target, t.constData(), qMin(size_t(t.size()), sizeof h.target));   // zero-padded by h{}
    h.length = quint32(n);
    h.deviceType = deviceType;
    h.versionMajor = quint8(major);
    h.versionMinor = quint8(minor);
    const QDateTime when = stamp.isValid() ? stamp : QDateTime::currentDateTime();
    const QDate d = when.date();
    const QTime c = when.time();
    h.date = quint32(d.day()) | quint32(d.month()) << 8 | quint32(d.year()) << 16;
    h.time = quint32(c.second()) | quint32(c.minute()) << 8 | quint32(c.hour()) << 16;
    h.flags = scramble ? kKptFlagScrambled : 0u;

    // Written whole or not at all: a failed write leaves no half container.
    // Unbuffered, so that a short write (a full disc, a size limit) shows in
    // the count written.
    QSaveFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (out.write(reinterpret_cast<const char*>(&h), sizeof h) != qint64(sizeof h)
        || out.write(payload) != payload.size())
        return false;
    return out.commit();
}

bool isKPTEncrypted(const KPTHeader& header)
{
    return (header.flags & kKptFlagScrambled) != 0;
}

QString kptTarget(const KPTHeader& header)
{
    return QString::fromUtf8(header.target, int(strnlen(header.target, sizeof header.target)));
}

QString kptVersion(const KPTHeader& header)
{
    return QStringLiteral("%1.%2").arg(header.versionMajor).arg(header.versionMinor);
}

QDataStream& operator<<(QDataStream& out, const KPTHeader& header)
{
    out.writeRawData(reinterpret_cast<const char*>(&header), sizeof header);
    return out;
}

QDataStream& operator>>(QDataStream& in, KPTHeader& header)
{
    in.readRawData(reinterpret_cast<char*>(&header), sizeof header);
    return in;
}

bool kptTargetFitsAUnit(const QString& target)
{
    for (const char* unit : kKptUnitTargets)
        if (target.contains(QLatin1String(unit), Qt::CaseSensitive))
            return true;
    return false;
}
