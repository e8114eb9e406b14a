// libFuzzer target: arbitrary bytes as a parameter file, read as the program
// reads one (the parameter file and the slave unit's defaults), loaded into a
// parameter tree with one editor of every kind, and written out again.
#include <QApplication>
#include <QIntValidator>
#include <QStringList>

#include <cstddef>
#include <cstdint>

#include "params/params_serializer.h"
#include "params/params_tree.h"
#include "params/slave_params_serializer.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

// The editors of a parameter dialog, with the keys a parameter file names.
ParamsTree& sampleTree()
{
    static QIntValidator* validator = new QIntValidator(0, 100);
    static ParamsTree* tree = [] {
        auto* t = new ParamsTree;
        t->addSection("Ethernet", "Params", true)
            .addParam("Port", "Ethernet.Port", 4444, 0, 99999, 0)
            .addParam("IP", "Ethernet.IP", QString("10.0.0.7"), QString("000.000.000.000"))
            .addParam("Use DHCP", "Ethernet.UseDHCP", true, -1)
            .addParam("Error mask", "error_mask", 0, 0, 0x7FFFFFFF, 0)
            .addParam("Passphrase", "manual_mode_passphrase", QString("open"), QString())
            .up()
            .addSection("Slave", "SlaveParams", true)
            .addSection("Actual", "actual", true)
            .addParam("Flags", "Flags", 0, 0, 0xFFFF, 0)
            .addParam("FWHM", "fwhmCs137", 7.5, 0.0, 100.0, 2)
            .addParam("Mode", "mode", 1u, QStringList{"A", "B", "C"})
            .addParam("Limit", "limit", QString("42"), *validator);
        return t;
    }();
    return *tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vvfuzz::ensureApplication<QApplication>();
    const QString path = vvfuzz::writeScratch(
        "params.txt", QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    SimpleParamsSerializer params(path);
    sampleTree().loadValues(params);
    params.saveAll(vvfuzz::scratchFile("saved.txt"));

    SlaveParamsSerializer slave(path);
    sampleTree().loadValues(slave);
    slave.saveAll(vvfuzz::scratchFile("report.txt"));
    return 0;
}
