// libFuzzer target: arbitrary bytes as a spectrum file, through the text
// reader and through the binary reader. A text file the reader refuses leaves
// the spectrum as it was; what either reader takes in is written out again
// and read back unchanged (the text form keeps counts and times, the binary
// form everything it holds).
#include <QByteArray>
#include <QDataStream>
#include <QTextStream>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "analysis/spectrum_serializer.h"
#include "protocols/spectrum.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

volatile float g_sink;

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::shared_ptr<Spectrum> textRoundTrip(const Spectrum& s)
{
    QByteArray text;
    {
        QTextStream out(&text);
        out << SimpleSpectrumSerializer(std::make_shared<Spectrum>(s));
    }
    auto back = std::make_shared<Spectrum>(0);
    SimpleSpectrumSerializer reader(back);
    QTextStream in(text);
    in >> reader;
    vvfuzz::check(reader.isOk());
    return back;
}

std::shared_ptr<Spectrum> binaryRoundTrip(const Spectrum& s)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << SimpleSpectrumSerializer(std::make_shared<Spectrum>(s));
    }
    auto back = std::make_shared<Spectrum>(0);
    SimpleSpectrumSerializer reader(back);
    QDataStream in(bytes);
    in >> reader;
    return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vvfuzz::ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    {
        const QList<int> before{9, 9};
        auto s = std::make_shared<Spectrum>(before, 1, 2, 0, 0, 1.5f);
        SimpleSpectrumSerializer reader(s);
        QTextStream in(bytes);
        in >> reader;
        if (!reader.isOk()) {
            vvfuzz::check(s->data() == before && s->liveTime() == 1 && s->clockTime() == 2);
        } else if (std::all_of(s->data().begin(), s->data().end(), [](int v) { return v >= 0; })) {
            // Counts beyond the signed range read back as 0: a text file holds none.
            auto back = textRoundTrip(*s);
            vvfuzz::check(back->data() == s->data());
            vvfuzz::check(back->liveTime() == s->liveTime() && back->clockTime() == s->clockTime());
        }
        g_sink = float(s->sum()) + s->deadTime();
    }
    {
        auto s = std::make_shared<Spectrum>(0);
        SimpleSpectrumSerializer reader(s);
        QDataStream in(bytes);
        in >> reader;
        // A header the reader refuses leaves the spectrum as it was, unlabelled.
        if (s->property("label").isValid()) {
            auto back = binaryRoundTrip(*s);
            vvfuzz::check(back->data() == s->data());
            vvfuzz::check(back->liveTime() == s->liveTime() && back->clockTime() == s->clockTime());
            vvfuzz::check(sameBits(back->fwhmCs137(), s->fwhmCs137()));
            for (const char* p : {"label", "neutrons", "negative_values"})
                vvfuzz::check(back->property(p) == s->property(p));
        } else {
            vvfuzz::check(s->data().isEmpty() && s->liveTime() == 0);
        }
        g_sink = float(s->sum()) + s->deadTime();
    }
    return 0;
}
