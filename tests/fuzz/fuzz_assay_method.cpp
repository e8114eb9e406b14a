// libFuzzer target: an assay method with its calibration spectra, as one
// input holding six files split at separator lines (method.txt, k.spc, u.spc,
// th.spc, calib_bg.spc, local_bg.spc), read from a calibration folder the way
// the program reads one into the records of the evaluation. (The evaluation
// itself is left out: its gain search takes some 80 ms an input under the
// sanitizers, too slow to fuzz.) The calibration page's readers and writer
// of the same files take them too.
#include <QDir>
#include <QFileInfo>
#include <QSharedPointer>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analysis/calculate_assay.h"
#include "service/calibrationfiles.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

const char* const kFiles[] = {"method.txt", "k.spc", "u.spc", "th.spc", "calib_bg.spc", "local_bg.spc"};
constexpr int kFileCount = int(sizeof kFiles / sizeof kFiles[0]);

volatile float g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vvfuzz::ensureApplication();
    const QList<QByteArray> parts = vvfuzz::splitFiles(data, size, kFileCount);
    QString folder;
    for (int i = 0; i < kFileCount; ++i)
        folder = QFileInfo(vvfuzz::writeScratch(kFiles[i], parts[i])).absolutePath();

    // One engine for every input: a load replaces the whole calibration, or
    // fails with a reason and leaves the records as they were.
    static CalculateAssay& assay = *new CalculateAssay(0, nullptr);
    static lsq_calib& before = *new lsq_calib();
    before = assay.calibration();
    const int loaded = assay.loadCalibrationFromDir(folder);
    vvfuzz::check(loaded >= -6 && loaded <= 0);
    vvfuzz::check(loaded == 0 || (!assay.loadError().isEmpty()
                                  && std::memcmp(&before, &assay.calibration(), sizeof before) == 0));

    // What the evaluation takes from the files: the least-squares records.
    const lsq_calib& cal = assay.calibration();
    vvfuzz::check(cal.count >= 0 && cal.count <= 6);
    float sum = float(assay.background().live_time);
    for (int c = 0; c < cal.count; ++c) {
        vvfuzz::check(cal.comp[c].rois.count >= 0 && cal.comp[c].rois.count <= 6);
        sum += cal.comp[c].contents[0] + float(cal.comp[c].rois.count) + float(cal.comp[c].calib.counts[0]);
    }
    g_sink = sum;

    // The calibration page reads the same files, and refuses a method that
    // is none: its number lines by the engine's rule, so it takes a method
    // the engine takes, with the same ROI bounds, unless it has fewer than
    // 148 lines or a name that is not UTF-8. Line ends aside (a read drops
    // one carriage return at the end of a line), what it writes reads back
    // unchanged.
    auto bare = [](QByteArray b) {
        while (b.contains("\r\n"))
            b.replace("\r\n", "\n");
        return b;
    };
    calibfiles::MethodText method;
    QString error;
    const bool pageRead = calibfiles::readMethodFile(vvfuzz::scratchFile("method.txt"), method, &error);
    vvfuzz::check(pageRead == (loaded != -1)
                  || (loaded != -1
                      && (error.contains(QLatin1String("lines, a method file has"))
                          || error.contains(QLatin1String("is not UTF-8 text")))));
    if (pageRead) {
        for (int c = 0; c < calibfiles::kComponents; ++c)
            for (int w = 0; w < calibfiles::kWindows; ++w)
                vvfuzz::check(method.roi[c][w].low == assay.method().row[c + 1].roiLow[w]
                              && method.roi[c][w].high == assay.method().row[c + 1].roiHigh[w]);
        const QByteArray written = calibfiles::methodFileBytes(method);
        vvfuzz::check(calibfiles::readMethodFile(vvfuzz::writeScratch("method_again.txt", written), method, &error));
        vvfuzz::check(bare(calibfiles::methodFileBytes(method)) == bare(written));
    } else {
        vvfuzz::check(!error.isEmpty());
    }
    for (const char* name : {"k.spc", "local_bg.spc"}) {
        QList<int> counts;
        unsigned long long live = 0, real = 0;
        // Only a file over a spectrum file's bound is refused.
        if (calibfiles::readSpectrumFile(vvfuzz::scratchFile(name), counts, live, real, &error))
            vvfuzz::check(counts.size() == calibfiles::kSpectrumChannels);
        else
            vvfuzz::check(QFileInfo(vvfuzz::scratchFile(name)).size() > calibfiles::kSpectrumFileLimit);
    }
    return 0;
}
