// Peak memory of one self-update run that fetches, stores, checks and hands
// over an archive of the given size (MiB). The counters give the resident
// set before the run, its peak during the run and the growth between them:
// the archive is streamed to its file, so the growth stays far below its size.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <string>

#include "app/web_source.h"
#include "tests/upgrade/http_test_server.h"
#include "tests/upgrade/upgrade_kit.h"

namespace {

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;  // kB
    return -1;
}

// Starts a new peak (VmHWM) from the present resident set.
bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

void BM_UpdateRunPeakMemory(benchmark::State& state)
{
    const qint64 size = state.range(0) << 20;
    const QString dir = QStringLiteral("/vosmik/update64/");
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    vvtest::HttpTestServer server;
    server.serve(dir + "current", "x 0.22.1 p q r update.zip\n");
    server.serve(dir + "update.zip.sig", vvtest::signGenerated("0.22.1", "update.zip", size));
    vvtest::HttpTestServer::Answer archive;
    archive.generatedSize = size;
    server.set(dir + "update.zip", archive);
    QSettings().setValue(QString::fromLatin1(kWebSourceKey), server.base());
    QTemporaryDir tmp;
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    qputenv("VV_UPDATER_RECORD", (tmp.path() + "/updater-arguments").toUtf8());

    vvtest::TrustingUpgradeDialog dialog;
    double before = 0, peak = 0;
    for (auto _ : state) {
        QSignalSpy restarts(&dialog, &UpgradeDialog::restartRequired);
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak resident set (/proc/self/clear_refs)");
            break;
        }
        before = statusMiB("VmRSS");
        dialog.execute();
        if (!QTest::qWaitFor([&] { return !dialog.isVisible(); }, 600000) || restarts.count() != 1) {
            state.SkipWithError("the archive was not handed over");
            break;
        }
        peak = statusMiB("VmHWM");
        state.PauseTiming();
        for (const QString& entry : QDir(tmp.path()).entryList({"vosmik_upg-*"}, QDir::Dirs))
            QDir(tmp.path() + "/" + entry).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["archive_MiB"] = double(state.range(0));
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_peak_MiB"] = peak;
    state.counters["rss_growth_MiB"] = peak - before;
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    qputenv("TMPDIR", savedTmp);
    QSettings().remove(QString::fromLatin1(kWebSourceKey));
}
BENCHMARK(BM_UpdateRunPeakMemory)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
