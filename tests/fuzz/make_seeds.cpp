// Writes the seed corpora of the fuzz targets from the program's own writers
// and record layouts: fuzz_make_seeds <source folder>. The wire-frame seeds
// come from make_corpus.py.
#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/nuclib.h"
#include "analysis/spectrum_serializer.h"
#include "device/z71_records.h"
#include "params/params_serializer.h"
#include "protocols/spectrum.h"
#include "tests/analysis/nuclib_builder.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

// Root folder of all the corpora. main sets it before it calls the first seed function, since
// write builds each path from it.
QString g_out;

// Puts one seed at g_out/target/name. A missing folder is made and an older seed of the same name
// is replaced, so the program can be run again over an existing corpus. A failure ends the process
// with status 1, and the seeds written before it stay on disk.
void write(const char* target, const char* name, const QByteArray& bytes)
{
    const QString dir = g_out + "/" + target;
    QDir().mkpath(dir);
    QFile f(dir + "/" + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s/%s\n", target, name);
        std::exit(1);
    }
}

// An empty file gives an empty array and is no error; only a file that cannot be opened ends the
// process.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return f.readAll();
}

// Counts that rise by step and wrap below 9000, so none is negative. With step 13, channel 692
// holds 8996 and channel 693 holds 9009 % 9000 = 9.
QList<int> ramp(int n, int step)
{
    QList<int> v;
    for (int i = 0; i < n; ++i)
        v.append((i * step) % 9000);
    return v;
}

QByteArray spectrumText(const Spectrum& s)
{
    QByteArray text;
    QTextStream out(&text);
    out << SimpleSpectrumSerializer(std::make_shared<Spectrum>(s));
    // The stream buffers its output and is destroyed only after the return value is set up, so the
    // text must be pushed into the array here.
    out.flush();
    return text;
}

// Needs no flush, unlike spectrumText: QDataStream passes its bytes straight to the array.
QByteArray spectrumBinary(const Spectrum& s)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << SimpleSpectrumSerializer(std::make_shared<Spectrum>(s));
    return bytes;
}

void spectrumSeeds()
{
    // The two times are the live time, then the clock time. The counts are 0, 7, 14 and so on up
    // to 49.
    const Spectrum small(ramp(8, 7), 900000, 918000, 0, 0, 6.7f);
    const Spectrum full(ramp(1024, 13), 60000000, 61000000, 0, 0, 7.1f);
    write("spectrum_file", "text_small.spc", spectrumText(small));
    write("spectrum_file", "text_1024.spc", spectrumText(full));
    write("spectrum_file", "text_crlf.spc", spectrumText(small).replace("\n", "\r\n"));
    // Both times are above 4294967295, so they only survive a reader and writer that keep more
    // than 32 bits. The spectrum is not const because its properties are set afterwards.
    Spectrum labelled(ramp(16, 5), 5000000000ull, 6000000000ull, 0, 0, 6.9f);
    labelled.setProperty("label", QStringLiteral("core 7"));
    labelled.setProperty("neutrons", 12);
    write("spectrum_file", "binary_labelled", spectrumBinary(labelled));
    write("spectrum_file", "binary_1024", spectrumBinary(full));
}

// The calibration folder the program ships, as one input.
void assaySeeds(const QString& source)
{
    // The order matters: the method comes first and the five spectra follow, and a split at the
    // separators gives the parts back in this order.
    const char* files[] = {"method.txt", "k.spc", "u.spc", "th.spc", "calib_bg.spc", "local_bg.spc"};
    QByteArray all, crlf;
    for (const char* f : files) {
        // The separator goes between files only, so six files get five of them; nothing has been
        // gathered yet when the first one is added.
        if (!all.isEmpty()) {
            all += vvfuzz::kFileSeparator;
            // The separator keeps its plain line feeds in the CR LF seed too, because splitFiles
            // looks for exactly those bytes.
            crlf += vvfuzz::kFileSeparator;
        }
        const QByteArray text = readFile(source + "/resources/calib/" + f);
        all += text;
        // Line ends are first brought down to LF; otherwise a file that already has CR LF would
        // end up with CR CR LF.
        crlf += QByteArray(text).replace("\r\n", "\n").replace("\n", "\r\n");
    }
    write("assay_method", "shipped_calibration", all);
    write("assay_method", "shipped_calibration_crlf", crlf);
    // Spectra as the spectrum writer makes them.
    QByteArray written = readFile(source + "/resources/calib/method.txt");
    // Steps 3 to 7 give five different spectra, in the places of the five shipped ones.
    for (int i = 0; i < 5; ++i)
        written += vvfuzz::kFileSeparator + spectrumText(Spectrum(ramp(1024, 3 + i), 600000000, 610000000, 0, 0, 7.0f));
    write("assay_method", "written_spectra", written);
}

// A parameter file as the parameter store writes it.
void paramsSeed(const char* name, const std::vector<std::pair<const char*, const char*>>& values)
{
    // The store saves to a named file, so the seed takes a detour through the scratch folder. Each
    // call overwrites the same file and reads it back before the next one.
    const QString path = vvfuzz::scratchFile("params.txt");
    SimpleParamsSerializer p;
    for (const auto& [key, value] : values)
        p.store(QString::fromUtf8(key), QString::fromUtf8(value));
    if (!p.saveAll(path)) {
        std::fprintf(stderr, "cannot write the parameter seed %s: %s\n", name, qPrintable(p.errorString()));
        std::exit(1);
    }
    write("params_file", name, readFile(path));
}

void paramsSeeds()
{
    // The keys follow the sections of sampleTree in fuzz_params_file.cpp, so the values reach its
    // editors. Params.serial_no has no editor there, and the passphrase has a blank at each end.
    paramsSeed("instrument.txt", {{"Params.Ethernet.Port", "4444"},
                                  {"Params.Ethernet.IP", "192.168.1.10"},
                                  {"Params.Ethernet.UseDHCP", "1"},
                                  {"Params.error_mask", "255"},
                                  {"Params.manual_mode_passphrase", " open sesame "},
                                  {"Params.serial_no", "O71-0001"},
                                  {"SlaveParams.actual.Flags", "31"},
                                  {"SlaveParams.actual.fwhmCs137", "0.075"},
                                  {"SlaveParams.actual.mode", "2"},
                                  {"SlaveParams.actual.limit", "42"}});
    // The last value has a decimal comma where the others have a point, so both spellings are in
    // the corpus.
    paramsSeed("slave_defaults.txt", {{"SlaveParams.defaults.Flags", "4096"},
                                      {"SlaveParams.defaults.Oscillator", "16000000"},
                                      {"SlaveParams.defaults.LLDiscr", "12"},
                                      {"SlaveParams.defaults.nch", "1024"},
                                      {"SlaveParams.defaults.ppCs137", "2.2066"},
                                      {"SlaveParams.defaults.fwhmCs137", "0.071"},
                                      {"SlaveParams.defaults.calGainADC0", "1,0125"}});
    // A long file, so that the fuzzer's inputs may grow as long.
    std::vector<std::pair<const char*, const char*>> many = {
        {"Params.dpdata0", "12"}, {"Params.dpdata1", "4294967295"}, {"Params.supress_stab", "1"},
        {"Params.setup_iwrap", "0"}, {"Params.bt_hf_uuid", "4353"}, {"Params.bt_hf_type", "2"},
        {"Params.bt_gps_uuid", "4354"}, {"Params.show_dose", "1"}, {"Params.dose_filter_len", "16"},
        {"Params.model", "O71"}, {"Params.Ethernet.Gateway", "192.168.1.1"},
        {"Params.Ethernet.Mask", "255.255.255.0"}, {"SlaveParams.actual.ppCs137", "2.2066"},
        {"SlaveParams.actual.Oscillator", "16000000"}, {"SlaveParams.actual.chsumLUT", "48879"},
        {"SlaveParams.defaults.chsumLUT", "48879"}, {"SlaveParams.actual.PotHV", "512"},
        {"SlaveParams.actual.OffsetADC0", "-3"}, {"SlaveParams.actual.GainADC0", "1.0125"},
        {"Params.Segments.DSP 1.Enabled", "1"}, {"Params.Segments.DSP 1.Position", "0.5"},
        {"Params.Segments.DSP 2.Enabled", "0"}, {"Params.Segments.DSP 2.Position", "1.5"},
        {"Params.Conveyor.Feed rate", "300"}, {"Params.Conveyor.Search distance", "1800"},
        {"Params.Note", "Grüße, 1 + 1"}};
    // Among these are the largest unsigned 32-bit number, a negative number, keys with spaces and
    // text outside ASCII.
    paramsSeed("many_keys.txt", many);
}

void nuclideSeeds()
{
    using fixtures::Nuclide;
    using fixtures::code;
    // Entries with one, two and three lines. The line at -351.9 is there for the sign:
    // identifyOwnLines in fuzz_nuclide_library.cpp makes a peak at 351.9 of it.
    const std::vector<Nuclide> nuclides = {
        {code(19, 40), {{1460.8f, 0.107f}}},
        {code(55, 137), {{661.7f, 0.851f}}},
        {code(27, 60), {{1173.2f, 0.999f}, {1332.5f, 0.999f}}, 2, 2},
        {code(88, 226, 1), {{609.3f, 0.455f}, {1764.5f, 0.153f}, {-351.9f, 0.356f}}, 2, 1},
        {code(81, 208, 1), {{2614.5f, 0.358f}, {583.2f, 0.304f}}, 1, 1, 0.5f},
    };
    const std::vector<uint8_t> packed = fixtures::packed_library(nuclides);
    write("nuclide_library", "packed", QByteArray(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size())));
    const std::vector<uint8_t> bare = fixtures::packed_library(nuclides, false, false);
    write("nuclide_library", "packed_without_length", QByteArray(reinterpret_cast<const char*>(bare.data()), qsizetype(bare.size())));

    // The unpacking call is not told the size of its output, so the buffer must have the full
    // unpacked size from the start. A seed of exactly this size also makes the target pack the
    // input as it stands.
    std::vector<uint8_t> unpacked(NUCLIB_UNPACKED_SIZE);
    if (nuclib_uncompress(packed.data(), packed.size(), unpacked.data()) != 0) {
        std::fprintf(stderr, "the nuclide library does not unpack\n");
        std::exit(1);
    }
    write("nuclide_library", "unpacked", QByteArray(reinterpret_cast<const char*>(unpacked.data()), qsizetype(unpacked.size())));

    // An empty slot (144 bytes) between two nuclides.
    Nuclide empty{0, std::vector<nuclide_line>(15, nuclide_line{0.0f, 0.0f}), 0, 0, 0.0f, NUCLIB_TAG_EMPTY};
    // With the empty slot in the middle, a walk over the library has to step across it to reach
    // the second real nuclide.
    const std::vector<uint8_t> gap = fixtures::packed_library({nuclides[0], empty, nuclides[2]});
    write("nuclide_library", "packed_with_empty_slot", QByteArray(reinterpret_cast<const char*>(gap.data()), qsizetype(gap.size())));
}

// Appends one record in the form fuzz_logger_events.cpp reads: the kind, the length with its low
// byte first, then the raw bytes of the struct. A length of 300 (0x012C) is stored as 2C 01.
// Record must be a plain struct without pointers, and smaller than 65536 bytes to fit the length
// field.
template <class Record>
void appendEvent(QByteArray& out, int kind, const Record& r)
{
    const uint16_t n = sizeof r;
    out.append(char(kind));
    out.append(char(n & 0xFF));
    out.append(char(n >> 8));
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
}

void loggerEventSeeds()
{
    Z71_status_mb mb{};
    for (int i = 0; i < 3; ++i) {
        mb.dspComm[i] = 1;
        mb.dspEnabled[i] = 1;
    }
    mb.stepperComm[0] = mb.stepperComm[1] = 1;
    std::strncpy(mb.serial, "O71-000123", sizeof mb.serial);

    Z71_status_dsp dsp{};
    // The same index as in the spectra below, so status and spectra belong to one segment.
    dsp.index = 1;
    dsp.hvMain = 24.0f;
    for (int d = 0; d < 3; ++d) {
        dsp.hv[d] = 700.0f + float(d);
        dsp.temperature[d] = 21.5f;
    }
    std::memcpy(dsp.serial, "DSP-0002", 8);

    auto spectrum = std::make_unique<Z71_spect_event>();
    // Clears padding as well as fields, because appendEvent copies the struct byte for byte and
    // the seed should come out the same on each run.
    std::memset(spectrum.get(), 0, sizeof *spectrum);
    for (int d = 0; d < 3; ++d) {
        Z71_spect& s = spectrum->det[d];
        // Each detector gets the same pattern shifted by its number: channel 10 of detector 1
        // holds 71 % 50 = 21.
        for (int c = 0; c < kZ71Channels; ++c)
            s.channels[c] = uint16_t((c * 7 + d) % 50);
        s.realTime = 1000000;
        s.liveTime = 990000;
        s.total = 40000;
        s.fwhm = 7.0f;
    }

    Z71_status_steppers moving{};
    std::memcpy(moving.serial[0], "STP-0001", 8);
    moving.driverState[0] = kZ71DriverMoving;
    moving.moveLength = 200.0f;
    moving.position1 = 50.0f;
    moving.sensors[0] = kZ71SensorLeft;
    moving.moving = 1;
    // Starts as a copy, so the serial and the move length of 200 carry over; position1 then equals
    // that length, as at the end of the move.
    Z71_status_steppers stopped = moving;
    stopped.driverState[0] = kZ71DriverIdle;
    stopped.position1 = 200.0f;
    stopped.sensorPosition = 120.0f;
    stopped.sensors[0] = kZ71SensorTop;
    stopped.sensors[1] = kZ71SensorRight;
    stopped.moving = 0;
    stopped.lastMoveId = 7;

    // Kinds: 0 spectrum, 1 segment status, 2 main-board status, 3 conveyor status.
    QByteArray measuring(1, char(2));
    // The first byte asks for 2 seconds. The main-board status goes ahead of the spectra because
    // it carries the enable flags, and the target's segment list starts with nothing enabled.
    appendEvent(measuring, 2, mb);
    appendEvent(measuring, 1, dsp);
    // Three spectra with rising sequence numbers against a target of 2 seconds: readModel checks
    // that no detector's sum goes above the target.
    for (uint32_t seq = 1; seq <= 3; ++seq) {
        spectrum->index = 1;
        spectrum->sequence = seq;
        appendEvent(measuring, 0, *spectrum);
    }
    write("logger_events", "measuring", measuring);

    QByteArray conveyor(1, char(0));
    appendEvent(conveyor, 2, mb);
    appendEvent(conveyor, 3, moving);
    appendEvent(conveyor, 3, stopped);
    write("logger_events", "conveyor", conveyor);

    // Records shorter than their layout (the rest reads as zero).
    QByteArray shortRecords(1, char(1));
    appendEvent(shortRecords, 2, mb);
    // Built by hand, since appendEvent writes whole records only. The stated lengths, 12 and 8,
    // match the bytes that follow, so the target still finds the start of the next record.
    shortRecords.append(char(1)).append(char(12)).append(char(0)).append(reinterpret_cast<const char*>(&dsp), 12);
    shortRecords.append(char(0)).append(char(8)).append(char(0)).append(reinterpret_cast<const char*>(spectrum.get()), 8);
    write("logger_events", "short_records", shortRecords);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <source folder>\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    // The seeds go into the source tree itself, next to the targets.
    g_out = source + "/tests/fuzz/corpus";
    spectrumSeeds();
    assaySeeds(source);
    paramsSeeds();
    nuclideSeeds();
    loggerEventSeeds();
    return 0;
}
