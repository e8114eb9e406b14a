#pragma once
// Stream serializer of a spectrum: the ".spc" text form (live time, clock
// time, one count per line, then a trailer "FWHM a0 a1 a2") and a binary form.

#include <QDataStream>
#include <QTextStream>

#include <memory>

class Spectrum;

class SimpleSpectrumSerializer {
public:
    explicit SimpleSpectrumSerializer(std::shared_ptr<Spectrum> spectrum);

    bool isOk() const { return m_ok; }
    std::shared_ptr<Spectrum> spectrum() const { return m_spectrum; }

    friend QTextStream& operator<<(QTextStream& out, const SimpleSpectrumSerializer& s);
    friend QTextStream& operator>>(QTextStream& in, SimpleSpectrumSerializer& s);
    friend QDataStream& operator<<(QDataStream& out, const SimpleSpectrumSerializer& s);
    friend QDataStream& operator>>(QDataStream& in, SimpleSpectrumSerializer& s);

private:
    std::shared_ptr<Spectrum> m_spectrum;
    bool m_ok = true;
};

QTextStream& operator<<(QTextStream& out, const SimpleSpectrumSerializer& s);
QTextStream& operator>>(QTextStream& in, SimpleSpectrumSerializer& s);
QDataStream& operator<<(QDataStream& out, const SimpleSpectrumSerializer& s);
QDataStream& operator>>(QDataStream& in, SimpleSpectrumSerializer& s);
