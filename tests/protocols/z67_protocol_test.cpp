// Z67Protocol against the emulated handheld: the wrappers' request records,
// the events and their signals, receiveData's order, and the transfer-buffer
// download.

#include "tests/protocols/handheld_fixture.h"

#include <functional>
#include <string>

using namespace vvtest;

namespace {

// The put helpers overwrite bytes in place through memcpy, which also works at odd or unaligned
// offsets such as 14 or 50 + 106. They do not grow the vector, so at plus the size of the value
// must lie within d.
void putU16(std::vector<uint8_t>& d, size_t at, uint16_t v) { std::memcpy(d.data() + at, &v, 2); }
void putU32(std::vector<uint8_t>& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); }
void putU64(std::vector<uint8_t>& d, size_t at, uint64_t v) { std::memcpy(d.data() + at, &v, 8); }
void putF32(std::vector<uint8_t>& d, size_t at, float v) { std::memcpy(d.data() + at, &v, 4); }
// Counterpart of putU32 for checking sent frames. At least 4 bytes must follow at, which is why
// tests assert the frame's size first.
uint32_t u32At(const std::vector<uint8_t>& d, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

// Takes ints so that a list can mix characters and hex values; each is cut to its low byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

// The data part of a spectrum event (10002) with n channels i * 3 + 1.
std::vector<uint8_t> spectrumEvent(uint16_t kind, uint32_t n)
{
    // 126 bytes of header, then 4 bytes per channel, so 5 channels make 146 bytes. The cast to
    // size_t keeps the product from wrapping at 32 bits. Everything not set below stays zero.
    std::vector<uint8_t> d(126 + 4 * size_t(n), 0);
    putU16(d, 0, kind);
    putU32(d, 2, n);
    // The value is in hundredths: 750 must come out of the Spectrum as an fwhmCs137 of 7.5.
    putU16(d, 6, 750);
    putU16(d, 8, 41);
    putF32(d, 14, 2.5f);
    putU32(d, 20, 77);
    putU32(d, 24, 5);
    putF32(d, 28, 0.125f);
    putU32(d, 44, 1);
    putU32(d, 48, 2);
    putU32(d, 52, 3);
    putU32(d, 56, 9);
    putU32(d, 104, 1);
    putU64(d, 108, 2'000'000);
    putU64(d, 116, 1'900'000);
    // Chosen above 32767, so a reader that treats these two bytes as signed would give a negative
    // total.
    putU16(d, 124, 65000);
    for (uint32_t i = 0; i < n; ++i)
        putU32(d, 126 + 4 * i, i * 3 + 1);
    return d;
}

// Byte i is i * 5 + 3, then the first two bytes are replaced by the leading word. n must therefore
// be at least 2. The leading word is a parameter because receiveData looks at it in assay results.
std::vector<uint8_t> recordOf(size_t n, uint16_t leading)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = uint8_t(i * 5 + 3);
    putU16(d, 0, leading);
    return d;
}

// Copies sizeof(Rec) bytes starting at the byte array, so Rec may hold nothing besides that array.
// The pointer must not be null.
template <class Rec> std::vector<uint8_t> bytesOf(const std::shared_ptr<Rec>& r)
{
    return std::vector<uint8_t>(r->bytes, r->bytes + sizeof(Rec));
}

} // namespace

class Z67Wrappers : public HandheldFixture {};

// Each wrapper that builds its request: what reaches the device.
TEST_F(Z67Wrappers, RequestRecordsOnTheWire)
{
    // Both the call and the expected bytes are functions, so a row can build its arguments and its
    // record in place. They run one after the other in the loop at the end.
    struct Case {
        const char* what;
        std::function<bool(Z67Protocol&)> call;
        uint16_t id;
        std::function<std::vector<uint8_t>()> expected;
    };
    auto zeros = [](size_t n) { return std::vector<uint8_t>(n, 0); };
    const std::string longText(300, 'w');
    // Numbers wider than their field lose the upper bits: 65537 becomes 1, 0x12345 becomes 0x2345
    // and 70000 becomes 4464. Texts are cut at the field's size in bytes, not characters: in the
    // setGuiSerial row the accented letter takes two of the eight bytes, so the final h is
    // dropped. updateCloudAssayId swaps its last two numbers, (1, 2, 3) going out as 1, 3, 2, and
    // accepts a null status. The download row returns true by itself, because only the key matters
    // there.
    const Case cases[] = {
        {"setLeds(3)", [](Z67Protocol& p) { return p.setLeds(3); }, 8301, [] { return bytes({0x41, 0x02, 0, 0}); }},
        {"setLeds(0)", [](Z67Protocol& p) { return p.setLeds(0); }, 8301, [] { return bytes({1, 0, 0, 0}); }},
        {"setLeds(4)", [](Z67Protocol& p) { return p.setLeds(4); }, 8301, [] { return bytes({1, 0, 0, 0}); }},
        {"deleteRecord", [](Z67Protocol& p) { return p.deleteRecord(1, 2, 65537, 3); }, 8312,
         [] { return bytes({1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 3, 0}); }},
        {"setInhibition", [](Z67Protocol& p) { return p.setInhibition(0x12345, 7); }, 8018,
         [] { return bytes({0x45, 0x23, 7, 0}); }},
        {"assignNote", [](Z67Protocol& p) { return p.assignNote(-1, 2); }, 8315,
         [] { return bytes({0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0}); }},
        {"setEventFilter", [](Z67Protocol& p) { return p.setEventFilter(0x0102); }, 8016,
         [] { return bytes({2, 1, 0, 0, 0, 0, 0, 0}); }},
        {"emulateKey", [](Z67Protocol& p) { return p.emulateKey(-2); }, 8041,
         [] { return bytes({0xfe, 0xff, 0xff, 0xff}); }},
        {"setAssayCoreDepth", [](Z67Protocol& p) { return p.setAssayCoreDepth(1.5f); }, 8551,
         [&] { auto v = zeros(68); putF32(v, 0, 1.5f); return v; }},
        {"updateCloudAssayId", [](Z67Protocol& p) { int s = -1; return p.updateCloudAssayId(1, 2, 3, &s); }, 8565,
         [&] { auto v = zeros(264); putU32(v, 0, 1); putU32(v, 4, 3); putU32(v, 8, 2); return v; }},
        {"updateCloudAssayId null status", [](Z67Protocol& p) { return p.updateCloudAssayId(4, 5, 6, nullptr); }, 8565,
         [&] { auto v = zeros(264); putU32(v, 0, 4); putU32(v, 4, 6); putU32(v, 8, 5); return v; }},
        {"btConnect", [](Z67Protocol& p) { char t[] = "0123456789abcdef0123456789abcdefXYZ"; return p.btConnect(9, t); },
         8573, [&] { auto v = zeros(36); putU32(v, 0, 9); std::memcpy(v.data() + 4, "0123456789abcdef0123456789abcdef", 32); return v; }},
        {"connectWifi", [](Z67Protocol& p) { return p.connectWifi("net", 70000); }, 8427,
         [&] { auto v = zeros(257); putU16(v, 0, uint16_t(70000)); std::memcpy(v.data() + 2, "net", 3); return v; }},
        {"setAutoconnect long", [&](Z67Protocol& p) { return p.setAutoconnect(QString::fromStdString(longText), 5); }, 8438,
         [&] { auto v = zeros(66); std::memset(v.data(), 'w', 64); putU16(v, 64, 5); return v; }},
        {"setNameServers", [](Z67Protocol& p) { return p.setNameServers("first", ""); }, 8437,
         [&] { auto v = zeros(52); std::memcpy(v.data() + 20, "first", 5); return v; }},
        {"setIpv4", [](Z67Protocol& p) { return p.setIpv4("a", "b", "", "d", "e"); }, 8435,
         [&] { auto v = zeros(140); v[0] = 'a'; v[64] = 'b'; v[100] = 'd'; v[120] = 'e'; return v; }},
        {"setIpv6", [](Z67Protocol& p) { return p.setIpv6("a", "b", "c", "123456789", "e"); }, 8436,
         [&] { auto v = zeros(232); v[0] = 'a'; v[64] = 'b'; v[80] = 'c'; std::memcpy(v.data() + 144, "12345678", 8); v[152] = 'e'; return v; }},
        {"setGuiSerial", [](Z67Protocol& p) { return p.setGuiSerial(QString::fromUtf8("Ab\u00e9defgh")); }, 8011,
         [] { return bytes({'A', 'b', 0xc3, 0xa9, 'd', 'e', 'f', 'g'}); }},
        {"writeLog", [](Z67Protocol& p) { return p.writeLog("hi"); }, 8510,
         [&] { auto v = zeros(255); v[0] = 'h'; v[1] = 'i'; return v; }},
        {"saveCalibSpect", [](Z67Protocol& p) { int s; return p.saveCalibSpect("cs", 3, 4, s); }, 8350,
         [&] { auto v = zeros(22); putU16(v, 0, 3); v[2] = 'c'; v[3] = 's'; putU16(v, 18, 4); return v; }},
        {"downloadCalibSpect key", [](Z67Protocol& p) { Z67_calib_spectrum s; int st; p.downloadCalibSpect(1, 2, 3, s, st); return true; }, 8353,
         [&] { auto v = zeros(22); putU16(v, 0, 2); putU16(v, 18, 1); putU16(v, 20, 3); return v; }},
        {"getCalibMethods", [](Z67Protocol& p) { Z67_calibration_methods m; int s; return p.getCalibMethods("method-name-longer", m, s); }, 8346,
         [&] { auto v = zeros(16); std::memcpy(v.data(), "method-name-long", 16); return v; }},
    };
    // Rows share one emulator and some share an id, so the frame has to be compared right after
    // its call, while it is still the last one with that id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.call(*z67));
        EXPECT_EQ(lastReceived(c.id).data, c.expected());
    }
}

TEST_F(Z67Wrappers, RepliesReachTheCaller)
{
    ASSERT_TRUE(z67->setInhibition(0xFFFF, 3));
    int a = -1, b = -1;
    ASSERT_TRUE(z67->getInhitibion(a, b));
    // 0xFFFF must be read back as 65535 and not as -1, so this field is unsigned. The GPS power
    // below is signed and has to return as -4.
    EXPECT_EQ(a, 65535);
    EXPECT_EQ(b, 3);

    ASSERT_TRUE(z67->setEventFilter(0x55));
    int mask = 0;
    ASSERT_TRUE(z67->getEventFilter(mask));
    EXPECT_EQ(mask, 0x55);

    ASSERT_TRUE(z67->setGpsPower(-4));
    int gps = 0;
    ASSERT_TRUE(z67->getGpsPower(gps));
    EXPECT_EQ(gps, -4);

    // The outs hold 65535 and 3 from the call above, so finding 0 in both shows that a refused
    // call clears them and does not leave the old values.
    emu->injectFault(errorStatus(8017));
    EXPECT_FALSE(z67->getInhitibion(a, b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    // getLeds returns false without asking the device, and the count of 8302 frames confirms that
    // nothing was sent.
    EXPECT_FALSE(z67->getLeds());
    EXPECT_EQ(emu->countReceived(8302), 0u);
}

// A refusal: false, and the status out holds the device's own code.
TEST_F(Z67Wrappers, RefusedCallsReportTheStatus)
{
    struct Case {
        uint16_t id;
        std::function<bool(Z67Protocol&, int&)> call;
    };
    const Case cases[] = {
        {8350, [](Z67Protocol& p, int& s) { return p.saveCalibSpect("cs", 1, 2, s); }},
        {8345, [](Z67Protocol& p, int& s) { Z67_calibration_method_name n; return p.getCalibrationMethodNames(n, s); }},
        {8349, [](Z67Protocol& p, int& s) { Z67_calibration_methods m{}; return p.saveCalibMethods(m, s); }},
        {8225, [](Z67Protocol& p, int& s) { return p.loadGammaBackupParams(s); }},
        {8565, [](Z67Protocol& p, int& s) { return p.updateCloudAssayId(1, 2, 3, &s); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        vemu::Fault refuse = errorStatus(c.id);
        refuse.status = 5;
        // The fault is used up by one call. The same wrapper is then called again and must
        // succeed, overwriting the 5 in status with 0, so a caller may reuse the variable.
        refuse.count = 1;
        emu->injectFault(refuse);
        int status = -1;
        EXPECT_FALSE(c.call(*z67, status));
        EXPECT_EQ(status, 5);
        EXPECT_TRUE(c.call(*z67, status));
        EXPECT_EQ(status, 0);
    }
}

TEST_F(Z67Wrappers, SaveCalibLogReportsTheRefusal)
{
    EXPECT_FALSE(z67->saveCalibLog(12, "calibrated"));
    const auto sent = lastReceived(8320).data;
    // Checked before the reads below, which use fixed offsets. The record starts with 0 and -1,
    // then comes the number 12 at offset 8, and the text begins at 24.
    ASSERT_EQ(sent.size(), 280u);
    EXPECT_EQ(u32At(sent, 0), 0u);
    EXPECT_EQ(int32_t(u32At(sent, 4)), -1);
    EXPECT_EQ(u32At(sent, 8), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.data() + 24)), "calibrated");

    emu->injectFault(errorStatus(8320));
    EXPECT_TRUE(z67->saveCalibLog(12, "calibrated"));
}

TEST_F(Z67Wrappers, CalibrationSpectrumRoundTrip)
{
    Z67_spectrum_data data;
    std::memset(data.bytes, 0x77, sizeof data.bytes);   // what is not n, times or counts is not sent
    // raw is a working copy of the filled record. The put helpers need a vector, so the fields are
    // set here and the whole is copied back afterwards.
    std::vector<uint8_t> raw(data.bytes, data.bytes + sizeof data.bytes);
    putU32(raw, 0, 3);
    putU64(raw, 106, 5'000'000);
    putU64(raw, 114, 4'000'000);
    for (uint32_t i = 0; i < 3; ++i)
        putU32(raw, 124 + 4 * i, 100 + i);
    std::memcpy(data.bytes, raw.data(), raw.size());

    int status = -1;
    ASSERT_TRUE(z67->uploadCalibSpect(data, "k-40", 7, 300, status));
    EXPECT_EQ(status, 0);
    const auto sent = lastReceived(8352).data;
    ASSERT_EQ(sent.size(), 4270u);
    // The expected record starts as zeros, so any 0x77 filler that slipped through would fail the
    // comparison. Its size is a 50-byte head, 124 bytes before the counts and 1024 counts of 4
    // bytes: 50 + 124 + 4096 = 4270.
    std::vector<uint8_t> expected(4270, 0);
    putU16(expected, 0, 7);
    std::memcpy(expected.data() + 2, "k-40", 4);
    putU32(expected, 18, 300);
    putU32(expected, 50, 3);
    putU64(expected, 50 + 106, 5'000'000);
    putU64(expected, 50 + 114, 4'000'000);
    for (uint32_t i = 0; i < 3; ++i)
        putU32(expected, 50 + 124 + 4 * i, 100 + i);
    EXPECT_EQ(sent, expected);

    // The download key: A = second number, B = first, C = third.
    Z67_calib_spectrum back;
    // The upload was called with 7, 300 and the download takes 300, 7. Passing the numbers in the
    // upload's order would build a different key. A key that was not stored gives false and the
    // not-found status, as the last two lines check.
    ASSERT_TRUE(z67->downloadCalibSpect(300, 7, 0, back, status));
    EXPECT_EQ(std::vector<uint8_t>(back.bytes, back.bytes + 4270), expected);

    EXPECT_FALSE(z67->downloadCalibSpect(1, 2, 0, back, status));
    EXPECT_EQ(status, vemu::kStatusNotFound);
}

TEST_F(Z67Wrappers, UploadOfMoreThan1024ChannelsIsRefusedUnsent)
{
    Z67_spectrum_data data{};
    std::vector<uint8_t> raw(4, 0);
    // One channel more than the record has room for. The count of 8352 frames shows that the
    // refusal comes before sending; 1024, set further down, is the largest value that passes.
    putU32(raw, 0, 1025);
    std::memcpy(data.bytes, raw.data(), 4);
    int status = -1;
    EXPECT_FALSE(z67->uploadCalibSpect(data, "big", 1, 2, status));
    EXPECT_EQ(emu->countReceived(8352), 0u);

    putU32(raw, 0, 1024);
    std::memcpy(data.bytes, raw.data(), 4);
    EXPECT_TRUE(z67->uploadCalibSpect(data, "full", 1, 2, status));
}

TEST_F(Z67Wrappers, UnboundWrappersFailUnsent)
{
    // After unbind the wrappers must fail by themselves. The whole list of received frames is
    // checked, not just the ids of these two commands.
    z67->unbind();
    EXPECT_FALSE(z67->restart());
    Z67_params params;
    EXPECT_FALSE(z67->getParams(params));
    EXPECT_TRUE(emu->received().empty());
}

// ---- Events ----

class Z67Events : public HandheldFixture {};

TEST_F(Z67Events, SpectrumKindsAndFields)
{
    struct Case {
        uint16_t kind;
        unsigned int type;
        // A pointer to the signal, so one table can cover all six. This works because they share
        // the same parameter type.
        void (Z67Protocol::*signal)(std::shared_ptr<Spectrum>);
    };
    // The kind on the wire is not the type in the Spectrum: 2 becomes type 4 and 4 becomes type 2,
    // while 1, 3, 5 and 6 keep their number.
    const Case cases[] = {
        {1, 1, &Z67Protocol::spectrumData},       {2, 4, &Z67Protocol::csStabSpectrumData},
        {3, 3, &Z67Protocol::assaySpectrumData},  {4, 2, &Z67Protocol::accumulatedSpectrumData},
        {5, 5, &Z67Protocol::bgCalibSpectrumData}, {6, 6, &Z67Protocol::identSpectrumData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The spy must exist before the event is sent, since it records only what is emitted after
        // its creation. wait then runs the event loop until the signal comes, and it is asserted
        // because at(0) needs an entry.
        QSignalSpy spy(z67.get(), c.signal);
        emu->sendEvent(10002, spectrumEvent(c.kind, 5));
        ASSERT_TRUE(spy.wait(5000));
        auto s = spy.at(0).at(0).value<std::shared_ptr<Spectrum>>();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->type(), c.type);
        EXPECT_EQ(s->data(), (QList<int>{1, 4, 7, 10, 13}));
        EXPECT_EQ(s->channels(), 5);
        EXPECT_FLOAT_EQ(s->fwhmCs137(), 7.5f);
        EXPECT_EQ(s->sequenceNumber(), 41u);
        EXPECT_EQ(s->clockTime(), 2'000'000u);
        EXPECT_EQ(s->liveTime(), 1'900'000u);
        EXPECT_EQ(s->totalCount(), 65000u);
        EXPECT_FLOAT_EQ(s->dr_summ(), 2.5f);
        EXPECT_EQ(s->geigerTotal(), 77);
        EXPECT_EQ(s->neutronsTotal(), 5);
        EXPECT_FLOAT_EQ(s->dose(), 0.125f);
        EXPECT_EQ(s->csCalibStatus(), 1);
        EXPECT_EQ(s->csCalibResult(), 2);
        EXPECT_EQ(s->actSample(), 3);
        EXPECT_EQ(s->totalSample(), 9);
        EXPECT_EQ(s->finished(), 1);
    }
}

TEST_F(Z67Events, EmptyOddAndShortSpectra)
{
    QSignalSpy spy(z67.get(), &Z67Protocol::spectrumData);
    // Kind 7 goes out with type 0 and no signal; a frame that announces more
    // channels than it holds is dropped; an empty spectrum arrives empty.
    emu->sendEvent(10002, spectrumEvent(7, 2));
    // The frame holds 4 channels in 142 bytes but announces 5, which would need 146. Reading on
    // would go past its end.
    auto shortFrame = spectrumEvent(1, 4);
    putU32(shortFrame, 2, 5);
    emu->sendEvent(10002, shortFrame);
    // The frame has 130 bytes. Computed in 32 bits, 126 + 4 * 0xFFFFFFFF wraps to 122, which would
    // look as if it fitted, so the length check has to be made in a wider type.
    auto huge = spectrumEvent(1, 1);
    putU32(huge, 2, 0xFFFFFFFFu);   // 126 + 4 n wraps in 32 bits
    emu->sendEvent(10002, huge);
    emu->sendEvent(10002, std::vector<uint8_t>(100, 0));
    // The valid event goes last, so waiting for its signal also gives the earlier frames their
    // turn. A count of exactly 1 then shows that none of them raised spectrumData.
    emu->sendEvent(10002, spectrumEvent(1, 0));
    ASSERT_TRUE(spy.wait(5000));
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1);
    auto s = spy.at(0).at(0).value<std::shared_ptr<Spectrum>>();
    EXPECT_TRUE(s->data().isEmpty());
    EXPECT_EQ(s->type(), 1u);
}

TEST_F(Z67Events, RecordsArriveWhole)
{
    struct Case {
        uint16_t event;
        size_t size;
        std::function<std::vector<uint8_t>(const QVariant&)> take;
        // The signal is kept as a SIGNAL text because each one carries a different record type, so
        // pointers to them would not fit one field. The text is matched at run time, so a changed
        // signature shows up when the test runs, not when it is compiled.
        const char* signal;
    };
    // The argument serves only to name the pointer type; its value, an empty pointer, is not used.
    // The result is a function that takes the record out of the QVariant and returns its bytes.
    auto spyBytes = [](auto recordTag) {
        using Ptr = decltype(recordTag);
        return [](const QVariant& v) { return bytesOf(v.value<Ptr>()); };
    };
    const Case cases[] = {
        {10003, 8, spyBytes(std::shared_ptr<Z67_keyboard_data>()), SIGNAL(keyboardData(std::shared_ptr<Z67_keyboard_data>))},
        {10005, 50, spyBytes(std::shared_ptr<Z67_total_data>()), SIGNAL(totalData(std::shared_ptr<Z67_total_data>))},
        {10006, 8220, spyBytes(std::shared_ptr<Z67_pulse_data>()), SIGNAL(pulseData(std::shared_ptr<Z67_pulse_data>))},
        {10007, 372, spyBytes(std::shared_ptr<Z67_status>()), SIGNAL(statusData(std::shared_ptr<Z67_status>))},
        {10009, 1383, spyBytes(std::shared_ptr<Z67_identify_results>()), SIGNAL(identifyResultsData(std::shared_ptr<Z67_identify_results>))},
        {10012, 20, spyBytes(std::shared_ptr<Z67_progress_indication>()), SIGNAL(progressData(std::shared_ptr<Z67_progress_indication>))},
        {10014, 676, spyBytes(std::shared_ptr<Z67_assay_results>()), SIGNAL(assayResultsData(std::shared_ptr<Z67_assay_results>))},
        {10016, 259, spyBytes(std::shared_ptr<Z67_message_event>()), SIGNAL(messageData(std::shared_ptr<Z67_message_event>))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        QSignalSpy spy(z67.get(), c.signal);
        // One byte short is dropped; a longer frame gives the record's bytes.
        emu->sendEvent(c.event, recordOf(c.size - 1, 12));
        // The leading word 12 is below 1000, so event 10014 goes to its plain signal and not to
        // the on-the-fly one. The three extra bytes are cut off again before the comparison.
        auto sent = recordOf(c.size + 3, 12);
        emu->sendEvent(c.event, sent);
        ASSERT_TRUE(spy.wait(5000));
        QCoreApplication::processEvents();
        ASSERT_EQ(spy.count(), 1);
        sent.resize(c.size);
        EXPECT_EQ(c.take(spy.at(0).at(0)), sent);
    }
}

TEST_F(Z67Events, KeyedNumbers)
{
    struct Case {
        uint16_t event;
        uint32_t value;
        void (Z67Protocol::*signal)(int);
        int expected;
    };
    // The four bytes are handed on as a signed int, so 0xFFFFFFFF arrives as -1 and 0x80000000 as
    // the smallest int. The values differ from row to row.
    const Case cases[] = {
        {10004, 20, &Z67Protocol::total20HzData, 20},
        {10010, 3, &Z67Protocol::lightSensorMonoData, 3},
        {10011, 0xFFFFFFFFu, &Z67Protocol::alarmData, -1},
        {10013, 8, &Z67Protocol::connmanData, 8},
        {10015, 0x80000000u, &Z67Protocol::csStabResultsData, int(0x80000000u)},
        {10018, 1, &Z67Protocol::btManagerData, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        QSignalSpy spy(z67.get(), c.signal);
        emu->sendEvent(c.event, bytes({1, 2, 3}));   // short: dropped
        std::vector<uint8_t> d(4);
        putU32(d, 0, c.value);
        emu->sendEvent(c.event, d);
        ASSERT_TRUE(spy.wait(5000));
        QCoreApplication::processEvents();
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.expected);
    }
}

// The on-the-fly mark: event 10017 raises the leading word by 1000 and
// receiveData takes it off again; a device word of 1000 or more is taken as
// marked whichever event brought it.
TEST_F(Z67Events, OnTheFlyMark)
{
    struct Case {
        uint16_t event;
        uint16_t leading;
        bool onfly;
        uint16_t delivered;
    };
    // Event 10017 turns 40 into 1040, which is taken as marked and delivered as 40. With 64600 the
    // sum 65600 wraps in 16 bits to 64, which is below 1000 and so goes to the plain signal. In
    // event 10014 a device word of 1200 counts as marked and arrives as 200, while 999 passes
    // unchanged.
    const Case cases[] = {
        {10017, 40, true, 40},
        {10017, 64600, false, 64},
        {10014, 1200, true, 200},
        {10014, 999, false, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leading);
        QSignalSpy plain(z67.get(), &Z67Protocol::assayResultsData);
        QSignalSpy onfly(z67.get(), &Z67Protocol::onflyAssayResultsData);
        emu->sendEvent(c.event, recordOf(676, c.leading));
        // Picks the spy that should fire, and the other must stay at 0, so a record sent out
        // through both signals would fail.
        QSignalSpy& hit = c.onfly ? onfly : plain;
        ASSERT_TRUE(hit.wait(5000));
        EXPECT_EQ((c.onfly ? plain : onfly).count(), 0);
        auto r = hit.at(0).at(0).value<std::shared_ptr<Z67_assay_results>>();
        EXPECT_EQ(ctab::getU16(r->bytes), c.delivered);
        // Taking off the mark may change nothing but the first two bytes, so the rest is compared
        // from offset 2 on.
        auto rest = recordOf(676, c.leading);
        EXPECT_TRUE(std::equal(rest.begin() + 2, rest.end(), r->bytes + 2));
    }
}

TEST_F(Z67Events, HooksInBindOrder)
{
    // The order itself is under test, not just the set of ids: 10017 stands before 10009, for
    // example. Moving an entry in kZ67Hooks means changing this list as well.
    const int order[] = {10002, 10003, 10005, 10004, 10006, 10007, 10010, 10011,
                         10012, 10013, 10014, 10017, 10009, 10015, 10016, 10018};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(kZ67Hooks[i].eventId, order[i]);
    EXPECT_EQ(z67->type(), 12);
    // A second bind to the same connection adds nothing twice: one signal per event.
    z67->bind(conn(), nullptr);
    // If the second bind had added the hooks again, this one event would raise alarmData twice.
    // Pending events are processed before counting, so a late second signal would be seen.
    QSignalSpy spy(z67.get(), &Z67Protocol::alarmData);
    emu->sendEvent(10011, bytes({7, 0, 0, 0}));
    ASSERT_TRUE(spy.wait(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
}

// ---- receiveData ----

TEST(Z67ReceiveData, DispatchOrder)
{
    // No connection is bound here; receiveData is called directly. Its result says whether the
    // payload was taken, not whether a signal was emitted.
    Z67Protocol p;
    QSignalSpy alarm(&p, &Z67Protocol::alarmData);
    QSignalSpy connman(&p, &Z67Protocol::connmanData);

    // The first element is the key, matched without regard to case, and the second is the number.
    // A number that cannot be read, such as x7, is still delivered, as 0.
    QVariant v = QStringList{"ALARMS", "7"};
    EXPECT_TRUE(p.receiveData(v));
    v = QStringList{"alarms", "x7"};
    EXPECT_TRUE(p.receiveData(v));
    v = QStringList{"connman", "4294967296"};   // above 32 bits: 0
    EXPECT_TRUE(p.receiveData(v));
    // An unknown key, or a key without a number, counts as taken but emits nothing. This is why
    // alarmData is expected twice although "alarms" comes up in four payloads.
    v = QStringList{"unknown", "1"};
    EXPECT_TRUE(p.receiveData(v));
    v = QStringList{"alarms"};
    EXPECT_TRUE(p.receiveData(v));
    // A text converts to a string list: taken by the first step, no signal.
    v = QString("alarms");
    EXPECT_TRUE(p.receiveData(v));
    ASSERT_EQ(alarm.count(), 2);
    EXPECT_EQ(alarm.at(0).at(0).toInt(), 7);
    EXPECT_EQ(alarm.at(1).at(0).toInt(), 0);
    ASSERT_EQ(connman.count(), 1);
    EXPECT_EQ(connman.at(0).at(0).toInt(), 0);

    // A spectrum of type 0 is taken without a signal.
    auto s = std::make_shared<Spectrum>(QList<int>{1, 2}, 1, 1, 3, 1, 0.f);
    v = QVariant::fromValue(s);
    EXPECT_TRUE(p.receiveData(v));

    // Another family's payload, and a plain number, are not this object's.
    v = QVariant::fromValue(std::make_shared<Z71_status_mb>());
    EXPECT_FALSE(p.receiveData(v));
    v = QVariant(5);
    EXPECT_FALSE(p.receiveData(v));
}

TEST(Z67ReceiveData, MarkIsTakenOffTheSharedRecord)
{
    Z67Protocol p;
    auto r = std::make_shared<Z67_assay_results>();
    std::memset(r->bytes, 0, sizeof r->bytes);
    ctab::RecordWriter(*r).u16(0, 1500);
    // The QVariant holds the shared pointer and not a copy of the record, so whatever receiveData
    // changes is visible through r and through v.
    QVariant v = QVariant::fromValue(r);
    QSignalSpy onfly(&p, &Z67Protocol::onflyAssayResultsData);
    EXPECT_TRUE(p.receiveData(v));
    ASSERT_EQ(onfly.count(), 1);
    EXPECT_EQ(ctab::getU16(r->bytes), 500);   // a second receiver of the same payload sees 500
    // The first object already took off the mark, so the second finds 500, below 1000, and emits
    // the plain signal. With several receivers of one payload, the first to handle it is the one
    // that sees the mark.
    Z67Protocol second;
    QSignalSpy plain(&second, &Z67Protocol::assayResultsData);
    EXPECT_TRUE(second.receiveData(v));
    EXPECT_EQ(plain.count(), 1);
}

// ---- Transfer-buffer download ----

class Z67Download : public HandheldFixture {
protected:
    // Kept as a member because the tests compare the download with it. Served in pieces of 1000,
    // its 2500 bytes make chunks of 1000, 1000 and 500.
    std::vector<uint8_t> data = recordOf(2500, 0x4242);
    void SetUp() override
    {
        // The base SetUp has to run first, because emu is used on the next line.
        HandheldFixture::SetUp();
        emu->setTransfer(data, 1000);
    }
};

TEST_F(Z67Download, ThreeChunks)
{
    std::vector<char> dest(4000, 0);
    int o1 = -1, o2 = -1, o3 = -1, total = -1;
    // The second argument is 22 and not 2 so that it stands out: it must appear as the second word
    // of the prepare request and again at offset 8 of every chunk request.
    ASSERT_TRUE(z67->txBuffDownload(1, 22, 3, 4, 5, 6, &o1, &o2, &o3, dest.data(), &total, dest.size()));
    // The first three outs match the transfer's size, the chunk size and the number of chunks,
    // 2500 / 1000 rounded up to 3. total is the number of bytes received.
    EXPECT_EQ(o1, 2500);
    EXPECT_EQ(o2, 1000);
    EXPECT_EQ(o3, 3);
    EXPECT_EQ(total, 2500);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<uint8_t*>(dest.data())));

    EXPECT_EQ(lastReceived(8410).data, bytes({0, 0, 0, 0}));
    auto prepare = lastReceived(8411).data;
    ASSERT_EQ(prepare.size(), 68u);
    // The six arguments fill the first 24 bytes in call order, as 1, 22, 3, 4, 5, 6. The other 44
    // bytes of the request must be zero.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(u32At(prepare, 4 * i), i == 1 ? 22u : i + 1);
    EXPECT_TRUE(std::all_of(prepare.begin() + 24, prepare.end(), [](uint8_t b) { return b == 0; }));
    std::vector<uint32_t> offsets;
    for (const auto& r : emu->received())
        if (r.id == 8412) {
            offsets.push_back(u32At(r.data, 0));
            EXPECT_EQ(u32At(r.data, 4), vemu::kHandheldTxHandle);
            EXPECT_EQ(u32At(r.data, 8), 22u);
            EXPECT_EQ(r.word, 3000);
        }
    // Three chunks take four requests: the download asks once more at offset 2500, past the last
    // byte, before it ends. Each offset is the number of bytes received so far.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 1000, 2000, 2500}));
}

TEST_F(Z67Download, FailuresAndBounds)
{
    std::vector<char> dest(4000, 0);
    int o1 = -1, o2 = -1, o3 = -1, total = -1;

    // A refused chunk: false, the outs of the prepare step kept, total 0.
    vemu::Fault refuse = errorStatus(8412);
    refuse.status = 7;
    // Used up by the first chunk request, so the following cases are not refused as well.
    refuse.count = 1;
    emu->injectFault(refuse);
    EXPECT_FALSE(z67->txBuffDownload(1, 2, 3, 4, 5, 6, &o1, &o2, &o3, dest.data(), &total, dest.size()));
    // The prepare step had already succeeded, so its outs stay valid when a chunk fails. total is
    // set back to 0, which tells the caller not to use what is in dest.
    EXPECT_EQ(o1, 2500);
    EXPECT_EQ(total, 0);

    // A failed info step: the three outs 0.
    emu->injectFault(errorStatus(8410));
    EXPECT_FALSE(z67->txBuffDownload(1, 2, 3, 4, 5, 6, &o1, &o2, &o3, dest.data(), &total, dest.size()));
    // The outs still held the values of the previous call, so zeros here mean that the failing
    // info step wrote them.
    EXPECT_EQ(o1, 0);
    EXPECT_EQ(o2, 0);
    EXPECT_EQ(o3, 0);
    emu->clearFaults();

    // A destination smaller than the transfer: refused before it overflows.
    std::vector<char> small(1500, 0);
    // The first 1000 bytes fit into 1500, but the second chunk would end at 2000. The three outs
    // may be null, as this and the following calls show.
    EXPECT_FALSE(z67->txBuffDownload(1, 2, 3, 4, 5, 6, nullptr, nullptr, nullptr, small.data(), &total,
                                     small.size()));
    EXPECT_EQ(total, 0);

    // A chunk announcing more than its reply can hold.
    std::vector<uint8_t> liar(8178, 0);
    // The chunk's own byte count stands at the start of the reply. 9000 is more than the whole
    // reply of 8178 bytes, so trusting it would read past the end of the buffer, although dest is
    // also too small for it.
    putU32(liar, 0, 9000);
    emu->injectFault(replyWith(8412, liar, 1));
    EXPECT_FALSE(z67->txBuffDownload(1, 2, 3, 4, 5, 6, nullptr, nullptr, nullptr, dest.data(), &total,
                                     dest.size()));

    // An empty first chunk: true with a total of 0.
    emu->setTransfer({}, 1000);
    EXPECT_TRUE(z67->txBuffDownload(1, 2, 3, 4, 5, 6, nullptr, nullptr, nullptr, dest.data(), &total,
                                    dest.size()));
    EXPECT_EQ(total, 0);
}
