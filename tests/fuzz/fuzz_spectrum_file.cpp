// libFuzzer target: arbitrary bytes as a spectrum file, through the text
// reader and through the binary reader. A text file the reader refuses leaves
// the spectrum as it was; whatever either reader takes in can be written out
// again and evaluated.
#include <QByteArray>
#include <QDataStream>
#include <QTextStream>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "analysis/spectrum.h"
#include "analysis/spectrum_serializer.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

volatile float g_sink;

void use(const Spectrum& s)
{
    g_sink = float(s.sum()) + s.deadTime() + float(s.size());
    QByteArray text;
    {
        QTextStream out(&text);
        out << SimpleSpectrumSerializer(std::make_shared<Spectrum>(s));
    }
    QByteArray binary;
    {
        QDataStream out(&binary, QIODevice::WriteOnly);
        out << SimpleSpectrumSerializer(std::make_shared<Spectrum>(s));
    }
    g_sink = float(text.size() + binary.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vvfuzz::ensureApplication(false);
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    {
        const QList<int> before{9, 9};
        auto s = std::make_shared<Spectrum>(before, 1, 2, 0, 0, 1.5f);
        SimpleSpectrumSerializer reader(s);
        QTextStream in(bytes);
        in >> reader;
        if (!reader.isOk())
            vvfuzz::check(s->data() == before && s->liveTime() == 1 && s->clockTime() == 2);
        use(*s);
    }
    {
        auto s = std::make_shared<Spectrum>(0);
        SimpleSpectrumSerializer reader(s);
        QDataStream in(bytes);
        in >> reader;
        use(*s);
    }
    return 0;
}
