/*
 * Writes a spectrum to a text or binary stream and reads it back. The text form ends in a
 * four-field trailer, and reading hands its values to the spectrum just when that trailer turns
 * up, which also sets isOk(). The binary form has a fixed header, then counts up to the end of the
 * stream, and leaves isOk() alone. Each operator returns the stream at once when no spectrum is
 * held.
 */
#include "analysis/spectrum_serializer.h"

#include "protocols/spectrum.h"

#include <QStringList>
#include <QVariant>

namespace {

// An unsigned 32-bit decimal number, 0 when the text is not one.
unsigned int toCount(const QString& text)
{
    // toUInt() refuses a minus sign, stray letters and values above 4294967295, so "-5" reads as
    // 0.
    bool ok = false;
    unsigned int v = text.toUInt(&ok);
    return ok ? v : 0u;
}

} // namespace

SimpleSpectrumSerializer::SimpleSpectrumSerializer(std::shared_ptr<Spectrum> spectrum)
    : m_spectrum(std::move(spectrum))
{
}

QTextStream& operator<<(QTextStream& out, const SimpleSpectrumSerializer& s)
{
    if (!s.m_spectrum)
        return out;
    const Spectrum& sp = *s.m_spectrum;
    out << sp.liveTime() << Qt::endl;
    out << sp.clockTime() << Qt::endl;
    for (int v : sp.data())
        out << v << Qt::endl;
    const qsizetype n = sp.data().size();
    // Spreads 3072 over the channels: 1024 counts give 3.000000, 512 give 6.000000. An empty
    // spectrum gives 0 instead of a division by zero.
    const double slope = n > 0 ? 3072.0 / static_cast<double>(n) : 0.0;
    out << QStringLiteral("%1 %2 %3 %4")
               .arg(static_cast<double>(sp.fwhmCs137()), 0, 'f', 2)
               .arg(0.0, 0, 'f', 6)
               .arg(slope, 0, 'f', 6)
               .arg(0.0, 0, 'f', 6)
        << Qt::endl;
    return out;
}

QTextStream& operator>>(QTextStream& in, SimpleSpectrumSerializer& s)
{
    if (!s.m_spectrum)
        return in;
    // Stays false through the early exits below; a text cut before its trailer leaves the spectrum
    // as it was.
    s.m_ok = false;
    if (in.atEnd())
        return in;
    QString line = in.readLine();
    if (line.isEmpty())
        return in;
    const unsigned long long live = toCount(line);
    const unsigned long long clock = toCount(in.readLine());
    QList<int> counts;
    while (!in.atEnd()) {
        line = in.readLine();
        if (line.isEmpty())
            break;
        // The number of fields tells the lines apart: one is a count, four the trailer, anything
        // else ends the reading. Repeated spaces make no extra fields.
        const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.size() == 1) {
            counts.append(static_cast<int>(toCount(pieces.first())));
        } else if (pieces.size() == 4) {
            s.m_spectrum->setLiveTime(live);
            s.m_spectrum->setClockTime(clock);
            s.m_spectrum->setData(counts);
            s.m_spectrum->setFwhmCs137(pieces.first().toFloat());
            s.m_ok = true;
            break;
        } else {
            break;
        }
    }
    return in;
}

QDataStream& operator<<(QDataStream& out, const SimpleSpectrumSerializer& s)
{
    if (!s.m_spectrum)
        return out;
    const Spectrum& sp = *s.m_spectrum;
    const qsizetype n = sp.data().size();
    out << static_cast<qint64>(sp.liveTime()) << static_cast<qint64>(sp.clockTime());
    out << 0.0f << (n > 0 ? 3072.0f / static_cast<float>(n) : 0.0f) << 0.0f << sp.fwhmCs137();
    out << static_cast<qint32>(sp.property("neutrons").toInt());
    out << sp.property("label").toString();
    out << static_cast<qint32>(sp.property("negative_values").toInt());
    for (int v : sp.data())
        out << static_cast<qint32>(v);
    return out;
}

QDataStream& operator>>(QDataStream& in, SimpleSpectrumSerializer& s)
{
    if (!s.m_spectrum)
        return in;
    qint64 live = 0, clock = 0;
    float a0 = 0, a1 = 0, a2 = 0, fwhm = 0;
    qint32 neutrons = 0, negative = 0;
    QString label;
    in >> live >> clock >> a0 >> a1 >> a2 >> fwhm >> neutrons >> label >> negative;
    // A short header leaves the spectrum untouched.
    if (in.status() != QDataStream::Ok)
        return in;
    QList<int> counts;
    while (!in.atEnd()) {
        qint32 v = 0;
        in >> v;
        // No channel count is stored, so the counts must be the last thing in the stream; a value
        // cut short is dropped and the whole ones before it are kept.
        if (in.status() != QDataStream::Ok)
            break;
        counts.append(v);
    }
    Spectrum& sp = *s.m_spectrum;
    sp.setLiveTime(static_cast<unsigned long long>(live));
    sp.setClockTime(static_cast<unsigned long long>(clock));
    sp.setFwhmCs137(fwhm);
    sp.setProperty("neutrons", neutrons);
    sp.setProperty("label", label);
    sp.setProperty("negative_values", negative);
    sp.setData(counts);
    return in;
}
